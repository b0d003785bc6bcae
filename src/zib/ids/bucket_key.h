// Short texts that address buckets in stored metadata and requests, and their parsers: bucket
// keys ("tenant/name:bucket_id", optionally ":shard"), bucket instance texts
// ("name:bucket_id:shard"), bucket entry names of a user's bucket list ("tenant/name") and the
// bucket part of a request URL ("tenant:name"). The builders of keys are zib_bucket::get_key
// and zib_bucket_shard::get_key.
#pragma once

#include <string>
#include <string_view>

class VornContext;
struct zib_bucket;

// Splits a bucket key: the tenant before the first "/" anywhere in the key (empty without
// one), the name up to the next ":", and the bucket id after it. When the id holds a further
// ":", the text after it is the shard number and the id ends before it; otherwise the shard
// is -1. Marker and placement are not touched; a null `shard_id` is allowed.
// Returns 0, or -22 when the shard is not a decimal number: then tenant and name are already
// set, the bucket id and the shard keep their values, and with a context the failure is
// logged at level 0.
int zib_bucket_parse_bucket_key(VornContext* cct, std::string_view key, zib_bucket& bucket,
                                int* shard_id);

// Splits an instance text at its last ":" into A and the rest B. When A holds a ":", the
// bucket name is A up to its first ":", the bucket id the rest of A, and the shard B read as a
// decimal number; otherwise the name is A, the id B and the shard -1.
// Returns 0, or -22 for an empty text, one without ":" (nothing is changed) or a shard that is
// not a number (name and id are set, and the shard receives the strict parser's result).
int zib_bucket_parse_bucket_instance(std::string_view instance, std::string& bucket_name,
                                     std::string& bucket_id, int& shard_id);

// "tenant/bucket", or the bucket alone for an empty tenant; empty for an empty bucket.
std::string zib_make_bucket_entry_name(std::string_view tenant_name, std::string_view bucket_name);

// Splits a request's bucket text: "tenant:bucket" names the tenant (possibly empty) and the
// bucket; a text without ":" is a bucket of the authenticated tenant.
// Returns 0, or -2000 (invalid bucket name) when nothing follows the ":".
int zib_parse_url_bucket(std::string_view bucket, std::string_view auth_tenant,
                         std::string& tenant_name, std::string& bucket_name);
