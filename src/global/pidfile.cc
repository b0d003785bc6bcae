/*
 * Keeps one locked file holding this process's pid, reached through a single atomic handle.
 * pidfile_write creates the handle, opens and locks the file and stores the pid; pidfile_chown
 * works on the descriptor held open since then; pidfile_remove takes the handle out and deletes
 * the file. The device and inode recorded at open let removal notice that the path now names
 * another file. An empty path or a descriptor of -1 marks a handle with nothing to do, so a failed
 * step can reset it and later calls fall through.
 */
#include "global/pidfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "common/assert.h"
#include "common/context.h"
#include "common/emergency.h"
#include "common/errno.h"
#include "common/safe_io.h"
#include "log/dout.h"

#define dout_subsys vorn_subsys_

namespace {

// The process's one handle; taken with an exchange so that an exit handler and a fatal
// signal cannot both free it.
std::atomic<pidfh*> pfh{nullptr};

}  // namespace

void pidfh::reset() {
  if (pf_fd >= 0) ::close(pf_fd);
  pf_fd = -1;
  pf_path.clear();
  pf_dev = 0;
  pf_ino = 0;
}

int pidfh::open(std::string_view path) {
  pf_path = path;
  // No O_TRUNC: another process may hold the lock at this point, and its pid must survive. Read
  // access is needed as well, since remove() reads the pid back through this descriptor.
  int fd = ::open(pf_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    // Copied first because logging, close() and reset() may change errno.
    int err = errno;
    lderr(g_vorn_context) << __func__ << ": failed to open pid file '" << pf_path
                          << "': " << cpp_strerror(err) << dendl;
    reset();
    return -err;
  }
  struct stat st;
  if (::fstat(fd, &st) < 0) {
    int err = errno;
    lderr(g_vorn_context) << __func__ << ": failed to fstat pid file '" << pf_path
                          << "': " << cpp_strerror(err) << dendl;
    ::close(fd);
    reset();
    return -err;
  }
  if (!S_ISREG(st.st_mode)) {
    lderr(g_vorn_context) << __func__ << ": pid file '" << pf_path << "' is not a regular file"
                          << dendl;
    ::close(fd);
    reset();
    return -EINVAL;
  }
  pf_fd = fd;
  pf_dev = st.st_dev;
  pf_ino = st.st_ino;

  // Start 0 with length 0 covers the whole file however long it grows. An fcntl lock belongs to
  // the process: a forked child does not inherit it, and closing any other descriptor for this
  // file in this process would drop it.
  struct flock l = {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 0;
  if (::fcntl(pf_fd, F_SETLK, &l) < 0) {
    int err = errno;
    if (err == EAGAIN || err == EACCES) {
      lderr(g_vorn_context) << __func__ << ": failed to lock pidfile " << pf_path
                            << " because another process locked it"
                            << "': " << cpp_strerror(err) << dendl;
    } else {
      lderr(g_vorn_context) << __func__ << ": failed to lock pidfile " << pf_path
                            << "': " << cpp_strerror(err) << dendl;
    }
    reset();
    return -err;
  }
  return 0;
}

int pidfh::write() {
  if (pf_path.empty() || pf_fd < 0) return 0;
  char buf[32];
  int len = snprintf(buf, sizeof buf, "%d\n", static_cast<int>(::getpid()));
  // ftruncate leaves the offset alone, so the seek keeps a repeated write from starting past the
  // new end. Pid 4321 is stored as five bytes, the digits and a newline.
  if (::ftruncate(pf_fd, 0) < 0 || ::lseek(pf_fd, 0, SEEK_SET) < 0) {
    int err = errno;
    lderr(g_vorn_context) << __func__ << ": failed to ftruncate the pid file '" << pf_path
                          << "': " << cpp_strerror(err) << dendl;
    return -err;
  }
  int r = static_cast<int>(safe_write(pf_fd, buf, static_cast<size_t>(len)));
  if (r < 0) {
    lderr(g_vorn_context) << __func__ << ": failed to write to pid file '" << pf_path
                          << "': " << cpp_strerror(r) << dendl;
    return r;
  }
  return 0;
}

int pidfh::verify() const {
  if (pf_fd < 0) return -EINVAL;
  // lstat: unlink() removes whatever the path itself names, a link included.
  struct stat st;
  if (::lstat(pf_path.c_str(), &st) < 0) return -errno;
  // Inode numbers are unique only within a device, so both must match. The open descriptor keeps
  // the inode from being reused in the meantime.
  if (st.st_dev == pf_dev && st.st_ino == pf_ino) return 0;
  return -ESTALE;
}

int pidfh::remove(bool compare_pid) {
  if (pf_path.empty()) return 0;
  char msg[512];
  char errtext[128];
  int r = verify();
  if (r < 0) {
    reset();
    return r;
  }
  if (compare_pid) {
    if (::lseek(pf_fd, 0, SEEK_SET) < 0) {
      r = -errno;
      cpp_strerror(r, errtext, sizeof errtext);
      snprintf(msg, sizeof msg, "%s lseek failed %s\n", __func__, errtext);
      dout_emergency(msg);
      reset();
      return r;
    }
    // Reading at most 32 of 33 zeroed bytes leaves a terminator for atoi. An empty file yields 0,
    // which is no process's own pid, and so ends in -EDOM.
    char buf[33] = {};
    ssize_t n = safe_read(pf_fd, buf, sizeof buf - 1);
    if (n < 0) {
      r = static_cast<int>(n);
      cpp_strerror(r, errtext, sizeof errtext);
      snprintf(msg, sizeof msg, "%s safe_read failed %s\n", __func__, errtext);
      dout_emergency(msg);
      reset();
      return r;
    }
    int recorded = atoi(buf);
    // Matters after fork: if process 100 wrote the file and its child 101 exits with the inherited
    // handle, 100 differs from 101 and the parent's file stays.
    int me = static_cast<int>(::getpid());
    if (recorded != me) {
      snprintf(msg, sizeof msg,
               "%s the pid found in the file is %d which is different from getpid() %d\n", __func__,
               recorded, me);
      dout_emergency(msg);
      reset();
      return -EDOM;
    }
  }
  // Unlink before closing: while the lock is held no other instance can have taken the file
  // over, so the file removed is the one just checked.
  if (::unlink(pf_path.c_str()) < 0) {
    r = -errno;
    cpp_strerror(r, errtext, sizeof errtext);
    snprintf(msg, sizeof msg, "%s unlink %s failed %s\n", __func__, pf_path.c_str(), errtext);
    dout_emergency(msg);
    reset();
    return r;
  }
  reset();
  return 0;
}

int pidfile_write(std::string_view path) {
  if (path.empty()) {
    ldout(g_vorn_context, 0) << __func__ << ": ignore empty --pid-file" << dendl;
    return 0;
  }
  vorn_assert(pfh == nullptr);
  pfh = new pidfh;
  // Registered before the file exists, so an ordinary exit after its creation finds the handler in
  // place. If the handle is gone by then, the handler does nothing.
  if (std::atexit(pidfile_remove) != 0) {
    lderr(g_vorn_context) << __func__ << ": failed to set pidfile_remove function "
                          << "to run at exit." << dendl;
    return -EINVAL;
  }
  int r = pfh.load()->open(path);
  if (r == 0) {
    r = pfh.load()->write();
    // A half-written file holds no pid to compare: remove it on the strength of the inode.
    if (r < 0) pfh.load()->remove(false);
  }
  // After a failed open or write the handle is already reset, so this only frees it and makes pfh
  // null again.
  if (r < 0) pidfile_remove();
  return r;
}

void pidfile_remove() {
  pidfh* h = pfh.exchange(nullptr);
  if (h == nullptr) return;
  h->remove();
  delete h;
}

int pidfile_chown(uid_t uid, gid_t gid, const std::string& user_name,
                  const std::string& group_name) {
  pidfh* h = pfh.load();
  if (h == nullptr || h->pf_fd < 0) return 0;
  if (::fchown(h->pf_fd, uid, gid) < 0) {
    int err = errno;
    std::cerr << "warning: unable to chown() " << h->pf_path << " as " << user_name << ":"
              << group_name << ": " << cpp_strerror(err) << std::endl;
    return -err;
  }
  return 0;
}
