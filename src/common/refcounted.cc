/*
 * Implements the completion and the counted object built on it: whichever release drops the count
 * to zero calls done, which wakes a holder blocked in put_wait.
 */
#include "common/refcounted.h"

namespace vorn::common {

void RefCountedCond::done(int r) {
  std::lock_guard l(lock);
  result = r;
  complete = true;
  signal.notify_all();
}

int RefCountedCond::wait() {
  std::unique_lock l(lock);
  // The flag makes a wait that starts after done return at once.
  signal.wait(l, [this] { return complete; });
  return result;
}

RefCountedWaitObject::RefCountedWaitObject() : cond(new RefCountedCond) {}

RefCountedWaitObject::~RefCountedWaitObject() { cond->put(); }

void RefCountedWaitObject::put() {
  // The extra reference keeps the condition alive past this object's deletion.
  RefCountedCond* c = cond;
  c->_get();
  if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    c->done(0);
    delete this;
  }
  c->put();
}

void RefCountedWaitObject::put_wait() {
  // Copied while the caller's reference still holds the object; after the decrement, another
  // thread may delete it, so only c is used.
  RefCountedCond* c = cond;
  c->_get();
  if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    c->done(0);
    delete this;
  } else {
    c->wait();
  }
  c->put();
}

}  // namespace vorn::common
