/*
 * Splits and joins the short texts that address a bucket, cutting at "/" and ":" through string
 * views and copying the pieces into the caller's strings. The functions are independent of each
 * other and keep no state. Outputs are written as the parsing proceeds, so a failing call can
 * leave some of them changed.
 */
#include "zib/ids/bucket_key.h"

#include <cerrno>

#include "common/context.h"
#include "common/strtol.h"
#include "log/dout.h"
#include "log/escape.h"
#include "zib/ids/bucket.h"
#include "zib/ids/error_codes.h"

#define dout_subsys vorn_subsys_zib

// For example, "t/b:7:3" gives tenant "t", name "b", id "7" and shard 3.
int zib_bucket_parse_bucket_key(VornContext* cct, std::string_view key, zib_bucket& bucket,
                                int* shard_id) {
  std::string_view rest = key;
  if (const std::size_t slash = key.find('/'); slash != std::string_view::npos) {
    bucket.tenant.assign(key.substr(0, slash));
    rest = key.substr(slash + 1);
  } else {
    bucket.tenant.clear();
  }

  // Stays empty when no ":" follows the name, which then yields an empty bucket id and shard -1
  // below.
  std::string_view instance;
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    bucket.name.assign(rest.substr(0, colon));
    instance = rest.substr(colon + 1);
  } else {
    bucket.name.assign(rest);
  }

  const std::size_t colon = instance.find(':');
  if (colon == std::string_view::npos) {
    bucket.bucket_id.assign(instance);
    if (shard_id) *shard_id = -1;
    return 0;
  }

  std::string err;
  // All text after the colon must be the number, so "b:7:3:1" fails on "3:1". The bucket id is
  // assigned only once this has succeeded.
  const int shard = strict_strtol(instance.substr(colon + 1), 10, &err);
  if (!err.empty()) {
    ldout(cct, 0) << "ERROR: failed to parse bucket shard '" << zib::log_escaped(instance)
                  << "': " << zib::log_escaped(err) << dendl;
    return -EINVAL;
  }
  if (shard_id) *shard_id = shard;
  bucket.bucket_id.assign(instance.substr(0, colon));
  return 0;
}

int zib_bucket_parse_bucket_instance(std::string_view instance, std::string& bucket_name,
                                     std::string& bucket_id, int& shard_id) {
  // Cutting at the last colon first lets the id hold colons itself: "b:x:y:3" gives name "b", id
  // "x:y" and shard 3.
  const std::size_t last = instance.rfind(':');
  if (last == std::string_view::npos) return -EINVAL;  // also the empty text

  const std::string_view head = instance.substr(0, last);
  const std::string_view tail = instance.substr(last + 1);
  const std::size_t first = head.find(':');
  if (first == std::string_view::npos) {
    // With a single colon the tail is taken as the id and is not checked as a number.
    shard_id = -1;
    bucket_name.assign(head);
    bucket_id.assign(tail);
    return 0;
  }

  bucket_name.assign(head.substr(0, first));
  bucket_id.assign(head.substr(first + 1));
  std::string err;
  shard_id = strict_strtol(tail, 10, &err);
  return err.empty() ? 0 : -EINVAL;
}

std::string zib_make_bucket_entry_name(std::string_view tenant_name, std::string_view bucket_name) {
  std::string entry;
  // Tested before the tenant, so a tenant alone does not produce "t/".
  if (bucket_name.empty()) return entry;
  if (!tenant_name.empty()) {
    entry.reserve(tenant_name.size() + 1 + bucket_name.size());
    entry.append(tenant_name).push_back('/');
  }
  entry.append(bucket_name);
  return entry;
}

int zib_parse_url_bucket(std::string_view bucket, std::string_view auth_tenant,
                         std::string& tenant_name, std::string& bucket_name) {
  const std::size_t colon = bucket.find(':');
  if (colon == std::string_view::npos) {
    tenant_name.assign(auth_tenant);
    bucket_name.assign(bucket);
    return 0;
  }
  // Only the first colon separates: "t:b:c" gives bucket "b:c", and ":b" selects the empty tenant,
  // not the authenticated one.
  tenant_name.assign(bucket.substr(0, colon));
  bucket_name.assign(bucket.substr(colon + 1));
  return bucket_name.empty() ? -ERR_INVALID_BUCKET_NAME : 0;
}
