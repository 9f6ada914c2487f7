// Switching an unpacked product folder from the installed version to a new
// one, so that a start at any moment finds a version that starts, and a run
// killed at any point leaves what the next run undoes or finishes.
//
// What the switch has to work with:
// - The launcher, which cannot change, starts `runtime\bin\javaw.exe` on
//   `app\<jar>` of the folder its own executable lies in. Those two names
//   are what decides which version starts; nothing can redirect them:
//   junctions and symbolic links cannot be made here (nor under Wine).
// - MoveFileExW with MOVEFILE_REPLACE_EXISTING replaces one file in one
//   step; a folder can be renamed in one step, but only to a free name, so
//   replacing a folder takes two renames; a running executable can be
//   renamed but not replaced; every rename stays on one volume.
//
// The design:
// - Staged beside it: the new version is unpacked into a folder inside the
//   product folder (`stagedFolder`, same volume, so every move is a
//   rename), and what the switch takes away goes to another
//   (`previousFolder`). The launcher never looks at either.
// - One commit: the application archive `app\<jar>` is replaced in one
//   step, and that step is the commit. When the archive does not change,
//   the commit is the runtime's switch, or an empty step.
// - The runtime is one unit: a mixture of two runtimes starts neither, so
//   when any file below `runtime\` differs, the whole folder is switched
//   (renamed aside, the staged one renamed in), right before the commit,
//   with no stop between the two renames and the commit.
// - Before the commit nothing the old version uses changes: the only steps
//   are backups, copies of the files the commit and the steps after it
//   replace, into `previousFolder`. So every stop before the commit leaves
//   the complete old version.
// - After the commit the other changed and added files are put in place
//   one step each (the launcher's executable is the same program in every
//   version, so an old or new copy starts the same version), and files the
//   new version lacks are left in place: the folder may hold files that
//   are not the product's. A file in use is renamed aside and the new one
//   renamed in.
// - Every step is idempotent and says by itself whether anything is left
//   to do (a move whose target is there has nothing left: the target is
//   there because the move was done, or, for an undo, because what it would
//   move back never left), so the journal records no progress: it is
//   written once before the first step
//   (state `switching`) and rewritten once right after the commit (state
//   `committed`). Recovery from a journal left by a killed run: while it
//   says `switching`, undo every step up to the commit in reverse order
//   (a commit done but not yet recorded is undone too: the old version is
//   complete again); once it says `committed`, do every step after the
//   commit again. Either way the staged and previous folders are then
//   removed, and the journal last.
//
// The limits, stated plainly:
// - A folder cannot be replaced in one step. When the runtime changes, its
//   two renames and the commit follow each other directly; a start in that
//   instant finds no runtime (the launcher reports it and starts nothing)
//   or the new runtime with the old archive. A crash exactly between the
//   two renames leaves no runtime until the updater runs again, which it
//   cannot through the application: the window is two system calls wide.
// - A file in use (the running updater, when it runs from this folder) is
//   renamed aside and the new one renamed in: between the two the file is
//   missing. The updater is best run from a copy elsewhere while it
//   switches, so that its own file in the folder is an ordinary one.
// - A replace of a file another process holds open fails; before the
//   commit the switch is then undone, after it the next run finishes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "version.hpp"

namespace updater {

// One file or folder of a tree, relative to the tree's top, "\"-separated.
struct TreeFile {
  std::string path;
  bool folder = false;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc32;  // when known; unknown counts as different
  bool inUse = false;                  // of the installed tree: cannot be replaced, only renamed
};

// The names the switch uses, relative to the product folder.
struct SwitchNames {
  std::string stagedFolder = ".update-new";
  std::string previousFolder = ".update-old";
  std::string journal = ".update-journal";
  std::string runtimeFolder = "runtime";
  std::string archive = "app\\builder.jar";  // "app\" + the product's jarName
};

// What the Windows side does for one action; all paths relative to the
// product folder. Folders above a target are made as needed. The rules
// hold when the switch starts with the previous folder absent and the
// staged folder holding exactly the new tree: a run that finds either
// without a journal removes it first.
enum class ActionKind {
  // Copy `from` to `to` through a temporary name beside `to`, so that `to`
  // exists only complete; nothing when `to` is there already.
  copy,
  // Rename `from` to `to` (a file or a folder) without replacing; nothing
  // to do when `to` is there already (done before, or, for an undo, never
  // needed); refused when neither is there.
  move,
  // Rename file `from` over `to` in one step (MOVEFILE_REPLACE_EXISTING);
  // done already when `from` is gone.
  replace,
  // Nothing: the commit of a switch that changes neither the runtime nor
  // the archive.
  none,
};

struct Action {
  ActionKind kind = ActionKind::none;
  std::string from;
  std::string to;
};

// One step: what it does, and what undoes it (before the commit only).
struct Step {
  Action action;
  Action undo;
};

// The stop points of a switch, by the number of steps done when each is
// reached. "staged" (the new tree unpacked) and "journal-written" come
// before any step and are the Windows side's own.
struct StopPoint {
  std::string_view name;  // "moved-1", "moved-half", "before-commit", "committed"
  std::size_t stepsDone = 0;
};

struct SwitchPlan {
  Version version;  // the new one, for the journal's reader
  std::vector<Step> steps;
  std::size_t commit = 0;  // index of the commit step
  std::vector<StopPoint> stopPoints;
};

// Plans the switch from `installed` (the product folder's files, without
// the switch's own names) to `staged` (the new tree, as unpacked into the
// staged folder). Refused when the new tree lacks the runtime's
// `bin\javaw.exe` or the archive, or when either tree holds one of the
// switch's own names.
Result<SwitchPlan> planSwitch(const std::vector<TreeFile>& installed, const std::vector<TreeFile>& staged,
                              const Version& version, const SwitchNames& names);

enum class JournalState { switching, committed };

struct Journal {
  JournalState state = JournalState::switching;
  SwitchPlan plan;
};

// The journal as a file: a header line, then `version`, `state` and
// `commit` lines, then one line per step with tab-separated fields
// (Windows names hold no tab). parseJournal(journalText(j)) gives j back
// (stop points aside: they matter only to the run that made the plan).
std::string journalText(const Journal& journal);
Result<Journal> parseJournal(std::string_view text);

// What a run does on finding `journal`: the undo actions of the steps up to
// the commit in reverse order (`switching`), or the actions of the steps
// after the commit (`committed`). Then the Windows side removes the staged
// and previous folders and the journal.
std::vector<Action> recoveryActions(const Journal& journal);

}  // namespace updater
