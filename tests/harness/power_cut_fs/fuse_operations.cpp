/*
 * Turns low-level FUSE requests into calls on the MemoryTree that comes as the session's user
 * data, and sends the results back as replies. Reading handlers such as on_lookup and on_read
 * refuse with EIO once the tree is frozen, while changing ones first pass refuse_unless_change,
 * where the tree can inject a fault, freeze or count the operation. A request must be answered
 * once, so a refusal helper that returns true has already replied and its caller must stop. Folder
 * listings are kept here and not in the tree, from opendir to releasedir.
 */
#include "fuse_operations.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "memory_tree.hpp"

namespace brimhold::testing::power_cut {
namespace {

// Everything reaches the kernel through this file system, so its caches stay true.
constexpr double CACHE_SECONDS = 1.0;

MemoryTree& tree_of(fuse_req_t req) {
  return *static_cast<MemoryTree*>(fuse_req_userdata(req));
}

// A frozen tree answers nothing but the calls that need no answer.
bool refuse_when_frozen(fuse_req_t req) {
  if (tree_of(req).frozen()) {
    fuse_reply_err(req, EIO);
    return true;
  }
  return false;
}

// For an operation on a name, ino is the folder that holds it. The fault is asked first, so an
// operation that fails with it is neither counted as a change nor able to start the freeze: with a
// fault on the 2nd write, the first write counts 1 and the second leaves the count at 1. A frozen
// tree injects no fault, so the call goes on to begin_change and ends in EIO.
bool refuse_unless_change(fuse_req_t req, std::string_view what, fuse_ino_t ino,
                          std::string_view name = {}) {
  if (int error = tree_of(req).fault_of(what, ino, name); error != 0) {
    fuse_reply_err(req, error);
    return true;
  }
  if (!tree_of(req).begin_change(what, ino, name)) {
    fuse_reply_err(req, EIO);
    return true;
  }
  return false;
}

void reply_entry(fuse_req_t req, NodeId id) {
  fuse_entry_param entry{};
  entry.ino = id;
  entry.attr = tree_of(req).attributes(id);
  entry.attr_timeout = CACHE_SECONDS;
  entry.entry_timeout = CACHE_SECONDS;
  fuse_reply_entry(req, &entry);
}

void on_init(void*, fuse_conn_info* conn) {
  // Writes and flushes reach the tree as the programs make them.
  conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
}

void on_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  if (refuse_when_frozen(req)) {
    return;
  }
  NodeId found = 0;
  if (int failed = tree_of(req).lookup(parent, name, found); failed != 0) {
    fuse_reply_err(req, failed);
    return;
  }
  reply_entry(req, found);
}

// The kernel expects no reply to a forget. Nothing is dropped either, as the tree keeps its nodes
// after their last name is gone.
void on_forget(fuse_req_t req, fuse_ino_t, std::uint64_t) {
  fuse_reply_none(req);
}

void on_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  if (refuse_when_frozen(req)) {
    return;
  }
  if (tree_of(req).node(ino) == nullptr) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  const struct stat status = tree_of(req).attributes(ino);
  fuse_reply_attr(req, &status, CACHE_SECONDS);
}

void on_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info*) {
  if (refuse_unless_change(req, "setattr", ino)) {
    return;
  }
  MemoryTree& tree = tree_of(req);
  Node* node = tree.node(ino);
  if (node == nullptr) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  int failed = 0;
  if ((to_set & FUSE_SET_ATTR_MODE) != 0) {
    failed = tree.set_mode(ino, attr->st_mode);
  }
  if (failed == 0 && (to_set & FUSE_SET_ATTR_SIZE) != 0) {
    failed = tree.resize(ino, static_cast<std::uint64_t>(attr->st_size));
  }
  // Times come after the size, because resize() stamps the node with the current time and would
  // overwrite a time asked for in the same call.
  if (failed == 0 && (to_set & FUSE_SET_ATTR_MTIME) != 0) {
    node->modified = attr->st_mtim;
  }
  if (failed == 0 && (to_set & FUSE_SET_ATTR_MTIME_NOW) != 0) {
    ::clock_gettime(CLOCK_REALTIME, &node->modified);
  }
  if (failed != 0) {
    fuse_reply_err(req, failed);
    return;
  }
  const struct stat status = tree.attributes(ino);
  fuse_reply_attr(req, &status, CACHE_SECONDS);
}

void on_readlink(fuse_req_t req, fuse_ino_t ino) {
  if (refuse_when_frozen(req)) {
    return;
  }
  Node* node = tree_of(req).node(ino);
  if (node == nullptr || node->kind != NodeKind::Link) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  fuse_reply_readlink(req, node->data.c_str());
}

// Files and links both count as "create" for faults and the log, while folders count as "mkdir";
// target is empty except for links.
void make_and_reply(fuse_req_t req, fuse_ino_t parent, const char* name, NodeKind kind, mode_t mode,
                    const char* target) {
  if (refuse_unless_change(req, kind == NodeKind::Folder ? "mkdir" : "create", parent, name)) {
    return;
  }
  NodeId made = 0;
  if (int failed = tree_of(req).make(parent, name, kind, mode, target, made); failed != 0) {
    fuse_reply_err(req, failed);
    return;
  }
  reply_entry(req, made);
}

void on_mknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t) {
  if (!S_ISREG(mode)) {
    fuse_reply_err(req, EPERM);  // only regular files and folders live here
    return;
  }
  make_and_reply(req, parent, name, NodeKind::File, mode, "");
}

void on_mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  make_and_reply(req, parent, name, NodeKind::Folder, mode, "");
}

void on_symlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name) {
  make_and_reply(req, parent, name, NodeKind::Link, 0777, target);
}

void on_link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t new_parent, const char* new_name) {
  if (refuse_unless_change(req, "link", new_parent, new_name)) {
    return;
  }
  if (int failed = tree_of(req).link(ino, new_parent, new_name); failed != 0) {
    fuse_reply_err(req, failed);
    return;
  }
  reply_entry(req, ino);
}

void on_unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  if (refuse_unless_change(req, "unlink", parent, name)) {
    return;
  }
  // fuse_reply_err with 0 reports success, so the tree's result goes back as it is.
  fuse_reply_err(req, tree_of(req).remove(parent, name, false));
}

void on_rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  if (refuse_unless_change(req, "rmdir", parent, name)) {
    return;
  }
  fuse_reply_err(req, tree_of(req).remove(parent, name, true));
}

void on_rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
               const char* new_name, unsigned int flags) {
  // Only the old path is passed on, so the log and the marks name a move by where it started.
  if (refuse_unless_change(req, "rename", parent, name)) {
    return;
  }
  fuse_reply_err(req, tree_of(req).move(parent, name, new_parent, new_name, flags));
}

void on_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if (refuse_when_frozen(req)) {
    return;
  }
  Node* node = tree_of(req).node(ino);
  if (node == nullptr) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  // Emptying a file on open is a change of its own that may be refused or counted. Any other open
  // is only a read, and O_TRUNC together with O_RDONLY leaves the file as it is.
  if ((fi->flags & O_TRUNC) != 0 && (fi->flags & O_ACCMODE) != O_RDONLY) {
    if (refuse_unless_change(req, "truncate", ino)) {
      return;
    }
    tree_of(req).resize(ino, 0);
  }
  fuse_reply_open(req, fi);
}

void on_create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
               fuse_file_info* fi) {
  if (refuse_unless_change(req, "create", parent, name)) {
    return;
  }
  MemoryTree& tree = tree_of(req);
  NodeId id = 0;
  int failed = tree.make(parent, name, NodeKind::File, mode, "", id);
  // Without O_EXCL an existing name is opened, and emptied when O_TRUNC is set. The call has
  // already been counted once as "create", so the emptying adds no second change.
  if (failed == EEXIST && (fi->flags & O_EXCL) == 0) {
    failed = tree.lookup(parent, name, id);
    if (failed == 0 && (fi->flags & O_TRUNC) != 0) {
      failed = tree.resize(id, 0);
    }
  }
  if (failed != 0) {
    fuse_reply_err(req, failed);
    return;
  }
  fuse_entry_param entry{};
  entry.ino = id;
  entry.attr = tree.attributes(id);
  entry.attr_timeout = CACHE_SECONDS;
  entry.entry_timeout = CACHE_SECONDS;
  fuse_reply_create(req, &entry, fi);
}

void on_read(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info*) {
  if (refuse_when_frozen(req)) {
    return;
  }
  Node* node = tree_of(req).node(ino);
  if (node == nullptr || node->kind != NodeKind::File) {
    fuse_reply_err(req, EBADF);
    return;
  }
  // Both ends are clamped to the data. In a file of 10 bytes, a read of 4 at offset 8 gives start
  // 8 and length 2, and one at offset 12 gives start 10 and length 0, which the reader takes as
  // the end of the file.
  const auto start = std::min(static_cast<std::size_t>(offset), node->data.size());
  const std::size_t length = std::min(size, node->data.size() - start);
  fuse_reply_buf(req, node->data.data() + start, length);
}

void on_write(fuse_req_t req, fuse_ino_t ino, const char* buf, std::size_t size, off_t offset,
              fuse_file_info*) {
  if (refuse_unless_change(req, "write", ino)) {
    return;
  }
  if (int failed = tree_of(req).write(ino, static_cast<std::uint64_t>(offset), {buf, size});
      failed != 0) {
    fuse_reply_err(req, failed);
    return;
  }
  fuse_reply_write(req, size);
}

// Sent when a program closes a descriptor. It makes nothing durable and is not counted as a
// change, so data closed without an fsync is still lost in a cut.
void on_flush(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  fuse_reply_err(req, tree_of(req).frozen() ? EIO : 0);
}

void on_release(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  fuse_reply_err(req, 0);
}

void on_fsync(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info*) {
  if (refuse_unless_change(req, "fsync", ino)) {
    return;
  }
  fuse_reply_err(req, tree_of(req).flush_file(ino));
}

// A folder's listing, taken when it is read from its start.
struct Listing {
  // The index in this list is the offset that readdir works with, so the order must stay fixed
  // while a reader goes through it.
  std::vector<std::pair<std::string, struct stat>> entries;
};

// The listings of open folders, by handle; a connection that ends without releasing them
// leaves them to the end of the process.
std::unordered_map<std::uint64_t, Listing>& listings() {
  static std::unordered_map<std::uint64_t, Listing> open;
  return open;
}

void on_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if (refuse_when_frozen(req)) {
    return;
  }
  Node* node = tree_of(req).node(ino);
  if (node == nullptr || node->kind != NodeKind::Folder) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  static std::uint64_t next_listing = 0;
  // Each open gets a handle of its own, so two readers of one folder do not share a listing.
  fi->fh = ++next_listing;
  listings().emplace(fi->fh, Listing{});
  fuse_reply_open(req, fi);
}

void on_readdir(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset,
                fuse_file_info* fi) {
  if (refuse_when_frozen(req)) {
    return;
  }
  MemoryTree& tree = tree_of(req);
  Listing* listing = &listings().at(fi->fh);
  // Only a read from the start takes a new snapshot, so names added or removed between later calls
  // cannot shift the offsets. A rewind comes back as offset 0 and sees the current names.
  if (offset == 0) {
    listing->entries.clear();
    struct stat self {};
    self.st_ino = ino;
    self.st_mode = S_IFDIR;
    listing->entries.emplace_back(".", self);
    listing->entries.emplace_back("..", self);
    for (const auto& [name, id] : tree.node(ino)->entries) {
      listing->entries.emplace_back(name, tree.attributes(id));
    }
  }
  std::vector<char> buffer(size);
  std::size_t used = 0;
  // Each entry carries the offset of the one after it. If 3 of 5 entries fit, the last one sent
  // carries 3 and the next call starts at index 3. An offset at the end of the list sends an empty
  // buffer, which tells the kernel that the folder is finished.
  for (auto at = static_cast<std::size_t>(offset); at < listing->entries.size(); ++at) {
    const auto& [name, status] = listing->entries[at];
    const std::size_t needed = fuse_add_direntry(req, buffer.data() + used, size - used,
                                                 name.c_str(), &status, static_cast<off_t>(at + 1));
    // fuse_add_direntry returns the size an entry needs even when it does not fit, and then writes
    // nothing, so the entry is left for the next call.
    if (needed > size - used) {
      break;
    }
    used += needed;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void on_releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  listings().erase(fi->fh);
  fuse_reply_err(req, 0);
}

void on_fsyncdir(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info*) {
  if (refuse_unless_change(req, "fsyncdir", ino)) {
    return;
  }
  fuse_reply_err(req, tree_of(req).flush_folder(ino));
}

void on_statfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs space {};
  space.f_bsize = space.f_frsize = 4096;
  space.f_blocks = 64ULL << 20;  // 256 GiB
  // Fixed at 192 GiB (48 << 20 blocks of 4096 bytes), however much the tree holds.
  space.f_bfree = space.f_bavail = 48ULL << 20;
  space.f_files = space.f_ffree = space.f_favail = 1ULL << 20;
  space.f_namemax = 255;
  fuse_reply_statfs(req, &space);
}

}  // namespace

fuse_lowlevel_ops memory_tree_operations() {
  fuse_lowlevel_ops ops{};
  ops.init = on_init;
  ops.lookup = on_lookup;
  ops.forget = on_forget;
  ops.getattr = on_getattr;
  ops.setattr = on_setattr;
  ops.readlink = on_readlink;
  ops.mknod = on_mknod;
  ops.mkdir = on_mkdir;
  ops.symlink = on_symlink;
  ops.link = on_link;
  ops.unlink = on_unlink;
  ops.rmdir = on_rmdir;
  ops.rename = on_rename;
  ops.open = on_open;
  ops.create = on_create;
  ops.read = on_read;
  ops.write = on_write;
  ops.flush = on_flush;
  ops.release = on_release;
  ops.fsync = on_fsync;
  ops.opendir = on_opendir;
  ops.readdir = on_readdir;
  ops.releasedir = on_releasedir;
  ops.fsyncdir = on_fsyncdir;
  ops.statfs = on_statfs;
  return ops;
}

}  // namespace brimhold::testing::power_cut
