/*
 * Gives a tracker a fresh write version with a random tag and leaves its read version alone.
 */
#include "zib/ids/obj_version.h"

#include "common/random.h"

void ZIBObjVersionTracker::generate_new_write_ver(VornContext* cct) {
  write_version.ver = 1;
  write_version.tag.clear();
  constexpr int TAG_LEN = 24;
  char buf[TAG_LEN + 1];
  gen_rand_alphanumeric(cct, buf, sizeof buf);
  write_version.tag.append("_");
  // The last byte of buf stays out of the tag.
  write_version.tag.append(buf, TAG_LEN);
}
