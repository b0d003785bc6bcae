// Reference-counted objects of the support library: RefCountedObject, an intrusively counted
// base deleted at its last release; RefCountedCond, a one-shot completion; and
// RefCountedWaitObject, a counted object whose first holder can drop its reference and wait
// until every other holder has dropped theirs (the statistics caches wait on one for their
// outstanding refreshes before they are torn down). Counts are atomic: references may be
// taken and released on any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vorn::common {

// Intrusively counted; the count is 1 at creation and the object deletes itself when put
// drops it to 0. Use boost::intrusive_ptr(p, false) to adopt the creation reference.
class RefCountedObject {
 public:
  RefCountedObject() = default;
  RefCountedObject(const RefCountedObject&) = delete;
  RefCountedObject& operator=(const RefCountedObject&) = delete;

  // Adds a reference.
  void _get() const { nref.fetch_add(1, std::memory_order_relaxed); }
  // Releases a reference; the last one deletes the object.
  void put() const {
    if (nref.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  uint64_t get_nref() const { return nref.load(std::memory_order_relaxed); }

 protected:
  virtual ~RefCountedObject() = default;

 private:
  mutable std::atomic<uint64_t> nref{1};
};

inline void intrusive_ptr_add_ref(const RefCountedObject* p) { p->_get(); }
inline void intrusive_ptr_release(const RefCountedObject* p) { p->put(); }

// A completion that waiters block on until it is signalled once.
class RefCountedCond : public RefCountedObject {
 public:
  // Records `r`, marks the completion and wakes every waiter.
  void done(int r);
  // Blocks until done has run; returns its result.
  int wait();

 private:
  bool complete = false;
  std::mutex lock;
  std::condition_variable signal;
  int result = 0;
};

// A counted object (1 reference at creation) that its first holder can wait on.
// boost::intrusive_ptr copies add a reference and releases call put; adopt the creation
// reference with boost::intrusive_ptr(p, false).
class RefCountedWaitObject {
 public:
  RefCountedWaitObject();

  // Adds a reference.
  void get() { refs.fetch_add(1, std::memory_order_relaxed); }
  // Releases one reference; the last one completes the wait and deletes the object.
  void put();
  // Releases the caller's reference and returns once every other reference is released too
  // (at once when it was the last).
  void put_wait();

  friend void intrusive_ptr_add_ref(RefCountedWaitObject* p) { p->get(); }
  friend void intrusive_ptr_release(RefCountedWaitObject* p) { p->put(); }

 protected:
  // Deleted only through its last put.
  virtual ~RefCountedWaitObject();

 private:
  std::atomic<uint64_t> refs{1};
  RefCountedCond* cond;  // one counted reference, released by the destructor
};

}  // namespace vorn::common
