// Object versions: the number and tag a stored object carries so that concurrent writers can
// detect each other, and the tracker of the version read and the version to write.
#pragma once

#include <cstdint>
#include <string>

class VornContext;

struct zib_obj_version {
  uint64_t ver = 0;
  std::string tag;

  bool empty() const { return tag.empty(); }
  friend bool operator==(const zib_obj_version&, const zib_obj_version&) = default;
};

struct ZIBObjVersionTracker {
  zib_obj_version read_version;
  zib_obj_version write_version;

  // Starts a new write version: number 1, tag "_" and 24 random alphanumerics.
  void generate_new_write_ver(VornContext* cct);
};
