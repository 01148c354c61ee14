/*
 * Keeps a file tree in memory in two states: what programs see now, and what would survive a power
 * cut. Changes go to the visible fields of a node; flush_file() and flush_folder() copy a file's
 * bytes or a folder's names to the durable ones, each without the other. load() fills both states
 * from the store and belongs before the first request, and store_durable() writes only the durable
 * state back. Callers ask fault_of() and then begin_change() before a change, since the methods
 * that change the tree check neither.
 */
#include "memory_tree.hpp"

#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace brimhold::testing::power_cut {
namespace {

namespace fs = std::filesystem;

// Beside the store: which node each stored path is, so that node numbers survive a remount.
fs::path node_list_of(const fs::path& store) {
  // For a store /t/disk this is /t/disk.nodes. It lies outside the store because load() would
  // otherwise take it in as one of the files.
  return store.parent_path() / (store.filename().string() + ".nodes");
}

timespec now() {
  timespec time{};
  ::clock_gettime(CLOCK_REALTIME, &time);
  return time;
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in && !in.eof()) {
    throw std::runtime_error("read " + path.string());
  }
  return std::move(bytes).str();
}

}  // namespace

MemoryTree::MemoryTree(std::optional<std::uint64_t> cut_after,
                       std::function<void(const std::string&)> on_freeze)
    : cut_after_(cut_after), on_freeze_(std::move(on_freeze)) {
  Node root;
  root.kind = NodeKind::Folder;
  root.mode = root.durable_mode = 0755;
  root.names = 1;
  root.modified = root.changed = now();
  nodes_.emplace(ROOT_NODE, std::move(root));
}

void MemoryTree::load(const fs::path& store) {
  std::map<std::string, NodeId> numbers;
  if (std::ifstream list(node_list_of(store)); list) {
    NodeId id = 0;
    std::string path;
    // A line is a number, one space and a path; getline takes the rest, so paths with spaces stay
    // whole.
    while (list >> id && list.get() == ' ' && std::getline(list, path)) {
      numbers[path] = id;
      // Keeps new numbers above the listed ones, even those of paths the store no longer has.
      next_id_ = std::max(next_id_, id + 1);
    }
  }
  std::vector<std::pair<fs::path, NodeId>> pending = {{store, ROOT_NODE}};
  while (!pending.empty()) {
    const auto [folder, folder_id] = pending.back();
    pending.pop_back();
    for (const auto& entry : fs::directory_iterator(folder)) {
      struct stat status {};
      if (::lstat(entry.path().c_str(), &status) != 0) {
        throw std::system_error(errno, std::generic_category(), entry.path().string());
      }
      const std::string relative = entry.path().lexically_relative(store).string();
      const auto known = numbers.find(relative);
      NodeId id = known != numbers.end() ? known->second : next_id_++;
      // The list gives hard links the same number, so the second path finds its node already
      // there.
      if (auto existing = nodes_.find(id); existing != nodes_.end()) {
        ++existing->second.names;  // another name of a file seen before
      } else {
        Node node;
        node.mode = node.durable_mode = status.st_mode & 07777;
        node.names = 1;
        node.parent = folder_id;
        node.name = entry.path().filename().string();
        node.modified = status.st_mtim;
        node.changed = status.st_ctim;
        if (S_ISDIR(status.st_mode)) {
          node.kind = NodeKind::Folder;
          pending.emplace_back(entry.path(), id);
        } else if (S_ISLNK(status.st_mode)) {
          node.kind = NodeKind::Link;
          node.data = node.durable_data = fs::read_symlink(entry.path()).string();
        } else {
          node.data = node.durable_data = read_whole(entry.path());
        }
        nodes_.emplace(id, std::move(node));
      }
      Node& parent = nodes_.at(folder_id);
      const std::string name = entry.path().filename().string();
      parent.entries[name] = id;
      parent.durable_entries[name] = id;
    }
  }
}

// Builds the new store beside the old one, walking the durable names down from the root. A file
// that no durable folder names is not written, even if its data was flushed.
void MemoryTree::store_durable(const fs::path& store) const {
  const fs::path next = store.parent_path() / (store.filename().string() + ".next");
  fs::remove_all(next);
  fs::create_directory(next);
  std::ofstream list(node_list_of(next), std::ios::trunc);
  std::unordered_map<NodeId, fs::path> stored;
  // Where each folder is: the durable name in the folder flushed last.
  std::unordered_map<NodeId, std::pair<NodeId, std::string>> home;
  for (const auto& [parent_id, parent] : nodes_) {
    for (const auto& [name, id] : parent.durable_entries) {
      if (nodes_.at(id).kind != NodeKind::Folder) {
        continue;
      }
      auto [place, added] = home.try_emplace(id, parent_id, name);
      // A folder moved between two others has a durable name in both when only the new one was
      // flushed since. If the old one was flushed at 3 and the new one at 5, the name in the new
      // one wins, as a folder can have only one place.
      if (!added && nodes_.at(place->second.first).flushed_at < parent.flushed_at) {
        place->second = {parent_id, name};
      }
    }
  }
  std::vector<NodeId> above;  // the folders being written, against a cycle of stale names

  std::function<void(NodeId, const fs::path&)> store_folder = [&](NodeId folder_id,
                                                                  const fs::path& folder) {
    above.push_back(folder_id);
    for (const auto& [name, id] : nodes_.at(folder_id).durable_entries) {
      const Node& node = nodes_.at(id);
      const fs::path path = folder / name;
      const std::string relative = path.lexically_relative(next).string();
      switch (node.kind) {
        case NodeKind::File:
          // A file with several durable names is written once and then hard-linked, so that it is
          // still one node after the next load().
          if (auto first = stored.find(id); first != stored.end()) {
            fs::create_hard_link(first->second, path);
          } else {
            std::ofstream(path, std::ios::binary) << node.durable_data;
            fs::permissions(path, static_cast<fs::perms>(node.durable_mode & 07777));
            stored.emplace(id, path);
          }
          break;
        case NodeKind::Link:
          fs::create_symlink(node.durable_data, path);
          break;
        case NodeKind::Folder:
          // A folder is written only at its home and never inside itself. The continue goes on
          // with the next name of the loop, so a stale name gets no line in the list either.
          if (std::find(above.begin(), above.end(), id) != above.end() ||
              home.at(id) != std::pair<NodeId, std::string>(folder_id, name)) {
            continue;
          }
          fs::create_directory(path);
          store_folder(id, path);
          // Set after the contents, since a mode without write permission could stop the children
          // from being created.
          fs::permissions(path, static_cast<fs::perms>(node.durable_mode & 07777));
          break;
      }
      list << id << ' ' << relative << '\n';
    }
    above.pop_back();
  };
  store_folder(ROOT_NODE, next);
  list.close();

  // The old store goes only once the new one is written, so an exception before this point leaves
  // it in place.
  fs::remove_all(store);
  fs::remove(node_list_of(store));
  fs::rename(next, store);
  fs::rename(node_list_of(next), node_list_of(store));
}

bool MemoryTree::begin_change(std::string_view what, NodeId id, std::string_view name) {
  if (frozen_) {
    return false;
  }
  // With a cut after 2, the first two changes pass and bring changes_ to 2; the third finds 2 >= 2
  // and freezes the tree. It is not counted, and on_freeze_ is not called again, because frozen_
  // makes later calls return early.
  if (cut_after_ && changes_ >= *cut_after_) {
    frozen_ = true;
    if (on_freeze_) {
      on_freeze_(describe(what, id, name));
    }
    return false;
  }
  ++changes_;
  if (log_) {
    log_(describe(what, id, name));
  }
  return true;
}

void MemoryTree::set_fault(DiskFault fault, std::function<bool()> lifted,
                           std::function<void(const std::string&)> on_fault) {
  fault_ = std::move(fault);
  fault_lifted_ = std::move(lifted);
  on_fault_ = std::move(on_fault);
}

int MemoryTree::fault_of(std::string_view what, NodeId id, std::string_view name) {
  if (!fault_ || frozen_) {
    return 0;
  }
  const std::string_view on = fault_->on;
  const bool matches = on == "any" || what == on || (on == "fsync" && what == "fsyncdir") ||
                       (on == "create" && what == "mkdir");
  // Only matching operations raise the count. With nth at 3, the first two matches give 0, and the
  // third and later ones fail until the fault is lifted.
  if (!matches || ++fault_matches_ < fault_->nth) {
    return 0;
  }
  // Asked only from the nth match on; the first true drops the fault, so later operations skip the
  // question.
  if (fault_lifted_ && fault_lifted_()) {
    fault_.reset();
    return 0;
  }
  if (faults_++ == 0 && on_fault_) {
    on_fault_(describe(what, id, name));
  }
  return fault_->error;
}

// The root has an empty path, so a flush of it reads "fsyncdir ." and making x in it reads "create
// x", with no slash in front.
std::string MemoryTree::describe(std::string_view what, NodeId id, std::string_view name) const {
  std::string path = path_of(id);
  if (!name.empty()) {
    path += (path.empty() ? "" : "/") + std::string(name);
  }
  return std::string(what) + " " + (path.empty() ? "." : path);
}

// Walks up by parent and puts each name in front; the bound of 256 ends the walk should the
// parents form a loop. A file with several names shows the one recorded in its node, which link()
// leaves alone.
std::string MemoryTree::path_of(NodeId id) const {
  std::string path;
  for (int depth = 0; id != ROOT_NODE && depth < 256; ++depth) {
    auto found = nodes_.find(id);
    if (found == nodes_.end()) {
      break;
    }
    path = found->second.name + (path.empty() ? "" : "/") + path;
    id = found->second.parent;
  }
  return path;
}

Node* MemoryTree::node(NodeId id) {
  auto found = nodes_.find(id);
  return found == nodes_.end() ? nullptr : &found->second;
}

NodeId MemoryTree::add(Node node) {
  node.modified = node.changed = now();
  const NodeId id = next_id_++;
  nodes_.emplace(id, std::move(node));
  return id;
}

void MemoryTree::touch(Node& node) {
  node.modified = node.changed = now();
}

int MemoryTree::lookup(NodeId parent, std::string_view name, NodeId& found) {
  Node* folder = node(parent);
  if (folder == nullptr || folder->kind != NodeKind::Folder) {
    return ENOTDIR;
  }
  auto entry = folder->entries.find(name);
  if (entry == folder->entries.end()) {
    return ENOENT;
  }
  found = entry->second;
  return 0;
}

int MemoryTree::make(NodeId parent, std::string_view name, NodeKind kind, mode_t mode,
                     std::string_view link_target, NodeId& made) {
  Node* folder = node(parent);
  if (folder == nullptr || folder->kind != NodeKind::Folder) {
    return ENOTDIR;
  }
  if (folder->entries.contains(name)) {
    return EEXIST;
  }
  Node fresh;
  fresh.kind = kind;
  // The mode counts as durable from the start, but the new name does not until the parent folder
  // is flushed, so a cut before that loses the file.
  fresh.mode = fresh.durable_mode = mode & 07777;
  fresh.names = 1;
  fresh.parent = parent;
  fresh.name = std::string(name);
  // A link's target is written with its creation; a file starts empty on both sides.
  fresh.data = fresh.durable_data = std::string(link_target);
  made = add(std::move(fresh));
  folder = node(parent);
  folder->entries.emplace(std::string(name), made);
  touch(*folder);
  return 0;
}

int MemoryTree::remove(NodeId parent, std::string_view name, bool folder_wanted) {
  NodeId id = 0;
  if (int failed = lookup(parent, name, id); failed != 0) {
    return failed;
  }
  Node& target = nodes_.at(id);
  const bool is_folder = target.kind == NodeKind::Folder;
  if (folder_wanted && !is_folder) {
    return ENOTDIR;
  }
  if (!folder_wanted && is_folder) {
    return EISDIR;
  }
  if (is_folder && !target.entries.empty()) {
    return ENOTEMPTY;
  }
  // The node stays in nodes_ even with no names left: an open file may still use it, and the
  // parent's durable_entries may name it until the next flush_folder().
  --target.names;
  target.changed = now();
  Node& folder = nodes_.at(parent);
  folder.entries.erase(folder.entries.find(name));
  touch(folder);
  return 0;
}

int MemoryTree::move(NodeId parent, std::string_view name, NodeId new_parent,
                     std::string_view new_name, unsigned flags) {
  if ((flags & ~unsigned{RENAME_NOREPLACE}) != 0) {
    return EINVAL;
  }
  NodeId id = 0;
  if (int failed = lookup(parent, name, id); failed != 0) {
    return failed;
  }
  Node* target_folder = node(new_parent);
  if (target_folder == nullptr || target_folder->kind != NodeKind::Folder) {
    return ENOTDIR;
  }
  // The kernel refuses a move of a folder below itself before it asks.
  const bool moving_folder = nodes_.at(id).kind == NodeKind::Folder;
  if (auto replaced = target_folder->entries.find(new_name);
      replaced != target_folder->entries.end()) {
    // Both names already mean the same node, and POSIX has rename do nothing then, leaving both in
    // place.
    if (replaced->second == id) {
      return 0;
    }
    if ((flags & RENAME_NOREPLACE) != 0) {
      return EEXIST;
    }
    Node& old = nodes_.at(replaced->second);
    if (old.kind == NodeKind::Folder && !moving_folder) {
      return EISDIR;
    }
    if (old.kind != NodeKind::Folder && moving_folder) {
      return ENOTDIR;
    }
    if (old.kind == NodeKind::Folder && !old.entries.empty()) {
      return ENOTEMPTY;
    }
    --old.names;
    old.changed = now();
    target_folder->entries.erase(replaced);
  }
  // Only the visible entries move. For a move between folders, flushing just the new one keeps the
  // file under both names after a cut, and flushing just the old one keeps it under neither.
  Node& source = nodes_.at(parent);
  source.entries.erase(source.entries.find(name));
  touch(source);
  Node& target = nodes_.at(new_parent);
  target.entries.emplace(std::string(new_name), id);
  touch(target);
  Node& moved = nodes_.at(id);
  moved.changed = now();
  moved.parent = new_parent;
  moved.name = std::string(new_name);
  return 0;
}

int MemoryTree::link(NodeId id, NodeId new_parent, std::string_view new_name) {
  Node* existing = node(id);
  if (existing == nullptr) {
    return ENOENT;
  }
  if (existing->kind == NodeKind::Folder) {
    return EPERM;
  }
  Node* folder = node(new_parent);
  if (folder == nullptr || folder->kind != NodeKind::Folder) {
    return ENOTDIR;
  }
  if (folder->entries.contains(new_name)) {
    return EEXIST;
  }
  folder->entries.emplace(std::string(new_name), id);
  touch(*folder);
  Node& linked = nodes_.at(id);
  ++linked.names;
  linked.changed = now();
  return 0;
}

int MemoryTree::write(NodeId id, std::uint64_t offset, std::string_view bytes) {
  Node* file = node(id);
  if (file == nullptr || file->kind != NodeKind::File) {
    return EBADF;
  }
  // A write past the end fills the gap with zeros: 3 bytes at offset 6 in a file of 4 make it 9
  // long, with bytes 4 and 5 zero.
  if (file->data.size() < offset + bytes.size()) {
    file->data.resize(offset + bytes.size(), '\0');
  }
  file->data.replace(offset, bytes.size(), bytes);
  touch(*file);
  return 0;
}

int MemoryTree::resize(NodeId id, std::uint64_t size) {
  Node* file = node(id);
  if (file == nullptr) {
    return ENOENT;
  }
  if (file->kind != NodeKind::File) {
    return EISDIR;
  }
  file->data.resize(size, '\0');
  touch(*file);
  return 0;
}

int MemoryTree::set_mode(NodeId id, mode_t mode) {
  Node* target = node(id);
  if (target == nullptr) {
    return ENOENT;
  }
  target->mode = mode & 07777;
  target->changed = now();
  return 0;
}

// Makes contents and mode durable but no name, which is up to flush_folder() on the folder that
// holds it.
int MemoryTree::flush_file(NodeId id) {
  Node* file = node(id);
  if (file == nullptr) {
    return ENOENT;
  }
  file->durable_data = file->data;
  file->durable_mode = file->mode;
  return 0;
}

int MemoryTree::flush_folder(NodeId id) {
  Node* folder = node(id);
  if (folder == nullptr || folder->kind != NodeKind::Folder) {
    return ENOTDIR;
  }
  folder->durable_entries = folder->entries;
  folder->durable_mode = folder->mode;
  // A counter gives each flush its own rank, with no ties as a clock might have, for
  // store_durable() to find the latest.
  folder->flushed_at = ++folder_flushes_;
  return 0;
}

struct stat MemoryTree::attributes(NodeId id) const {
  // Throws on an unknown id, so callers must have checked that the node exists.
  const Node& target = nodes_.at(id);
  struct stat status {};
  status.st_ino = id;
  status.st_nlink = target.names;
  switch (target.kind) {
    case NodeKind::File:
      status.st_mode = S_IFREG | target.mode;
      break;
    case NodeKind::Folder:
      status.st_mode = S_IFDIR | target.mode;
      // Folders report 2 links however many subfolders they hold, and 0 once removed.
      status.st_nlink = target.names == 0 ? 0 : 2;
      break;
    case NodeKind::Link:
      status.st_mode = S_IFLNK | target.mode;
      break;
  }
  status.st_size = static_cast<off_t>(target.kind == NodeKind::Folder ? 4096 : target.data.size());
  status.st_blksize = 4096;
  // Rounded up to units of 512 bytes: a size of 1000 gives 1511 / 512 = 2.
  status.st_blocks = (status.st_size + 511) / 512;
  status.st_mtim = target.modified;
  status.st_ctim = target.changed;
  status.st_atim = target.modified;
  return status;
}

}  // namespace brimhold::testing::power_cut
