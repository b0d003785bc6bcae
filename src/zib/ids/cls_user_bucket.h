// The store's bucket entry record, as far as the bucket identifier converts to and from it:
// the entry of a user's bucket list, keyed by bucket name (it carries no tenant). The store
// owns the rest of the record.
#pragma once

#include <string>

// The explicit placement of an entry, each pool in its text form (see zib_pool::to_str).
struct cls_user_bucket_placement {
  std::string data_pool;
  std::string data_extra_pool;
  std::string index_pool;
};

struct cls_user_bucket {
  std::string name;
  std::string marker;
  std::string bucket_id;
  cls_user_bucket_placement explicit_placement;
};
