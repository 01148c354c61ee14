#pragma once

// The contents of the power-cut test file system, held in memory twice over: what programs see
// now, and what a power cut would leave on the disk. A file's bytes and mode reach the durable
// side when the file is flushed (fsync or fdatasync); the names in a folder reach it when the
// folder is flushed, each folder on its own: a move from one folder to another is durable in
// the target folder once the target is flushed and gone from the source once the source is
// flushed, so a program must flush both. A file may thus be left with both names or none. A
// folder never has two names on a disk: when both folders of a moved folder hold it durably, the
// folder flushed last decides where it is. Nodes keep their numbers for their whole life, through
// moves and across mounts, and are never reused.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brimhold::testing::power_cut {

using NodeId = std::uint64_t;
inline constexpr NodeId ROOT_NODE = 1;

enum class NodeKind { File, Folder, Link };

struct Node {
  NodeKind kind = NodeKind::File;
  mode_t mode = 0644;       // permission bits
  std::uint32_t names = 0;  // names that lead to it now (for folders: 1 while attached)
  NodeId parent = 0;        // the folder and name it was last given, for messages
  std::string name;
  std::string data;                                    // a file's bytes, a link's target
  std::map<std::string, NodeId, std::less<>> entries;  // a folder's names now
  timespec modified{};
  timespec changed{};

  std::string durable_data;
  mode_t durable_mode = 0644;
  std::map<std::string, NodeId, std::less<>> durable_entries;
  std::uint64_t flushed_at = 0;  // for folders: the flush that set durable_entries (0: never)
};

// A failing disk instead of a power cut: from the `nth` changing operation of the kind `on`
// ("any", or "fsync", "write", "rename", "create", each with its folder form) every operation of
// that kind fails with `error` (ENOSPC, EIO, EROFS...) until the fault is lifted; the file system
// keeps running and everything else works.
struct DiskFault {
  std::string on = "any";
  std::uint64_t nth = 1;
  int error = 0;
};

// Every call returns 0 or an errno value.
class MemoryTree {
 public:
  // `cut_after`: the number of changing operations that reach the tree before it freezes.
  // `on_freeze` runs once, when the next one arrives, with what that operation was ("write
  // staging/new/a.pak").
  MemoryTree(std::optional<std::uint64_t> cut_after,
             std::function<void(const std::string&)> on_freeze);

  // Serves the tree stored in `store` (as left by `store_durable`), all of it durable.
  void load(const std::filesystem::path& store);
  // Replaces `store` with the durable side of the tree.
  void store_durable(const std::filesystem::path& store) const;

  // Counts one changing operation, `what` on the node `id` (and the entry `name` in it, for a
  // folder); false once the tree is frozen (the caller fails it with EIO). Reading operations
  // ask `frozen` only.
  bool begin_change(std::string_view what, NodeId id, std::string_view name = {});
  // Places a disk fault. `lifted` is asked before each operation the fault would fail; once it
  // says true the fault is gone for good. `on_fault` runs with the first operation it failed.
  void set_fault(DiskFault fault, std::function<bool()> lifted,
                 std::function<void(const std::string&)> on_fault);
  // 0, or the error the fault gives the changing operation `what` (as for begin_change).
  int fault_of(std::string_view what, NodeId id, std::string_view name = {});
  std::uint64_t faults() const { return faults_; }

  // Calls `log` with each changing operation that reaches the tree, described as for a freeze.
  void log_changes(std::function<void(const std::string&)> log) { log_ = std::move(log); }
  // The node's path as last named, from the root ("" for the root).
  std::string path_of(NodeId id) const;
  bool frozen() const { return frozen_; }
  std::uint64_t changes() const { return changes_; }

  Node* node(NodeId id);
  int lookup(NodeId parent, std::string_view name, NodeId& found);
  int make(NodeId parent, std::string_view name, NodeKind kind, mode_t mode,
           std::string_view link_target, NodeId& made);
  int remove(NodeId parent, std::string_view name, bool folder);
  int move(NodeId parent, std::string_view name, NodeId new_parent, std::string_view new_name,
           unsigned flags);
  int link(NodeId id, NodeId new_parent, std::string_view new_name);
  int write(NodeId id, std::uint64_t offset, std::string_view bytes);
  int resize(NodeId id, std::uint64_t size);
  int set_mode(NodeId id, mode_t mode);
  int flush_file(NodeId id);
  int flush_folder(NodeId id);
  struct stat attributes(NodeId id) const;

 private:
  NodeId add(Node node);
  std::string describe(std::string_view what, NodeId id, std::string_view name) const;
  void touch(Node& node);

  std::unordered_map<NodeId, Node> nodes_;
  NodeId next_id_ = ROOT_NODE + 1;
  std::optional<std::uint64_t> cut_after_;
  std::function<void(const std::string&)> on_freeze_;
  std::function<void(const std::string&)> log_;
  std::uint64_t changes_ = 0;
  std::uint64_t folder_flushes_ = 0;
  std::optional<DiskFault> fault_;
  std::function<bool()> fault_lifted_;
  std::function<void(const std::string&)> on_fault_;
  std::uint64_t fault_matches_ = 0;  // operations of the fault's kind so far
  std::uint64_t faults_ = 0;         // operations it failed
  bool frozen_ = false;
};

}  // namespace brimhold::testing::power_cut
