// The switch of an unpacked folder, run on a model of the folder: every
// step boundary, every kill and every recovery is played out, and the
// folder is checked each time for what the launcher would start.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "inflate.hpp"
#include "switch_plan.hpp"
#include "zip_reader.hpp"

namespace updater {
namespace {

// A product folder: files by path (folders implied by their files, plus
// empty ones), with the system's rules for the three actions.
struct Folder {
  std::map<std::string, std::string> files;  // folded path -> contents
  std::set<std::string> emptyFolders;
  std::set<std::string> inUse;  // files that can be renamed but not replaced

  static std::string key(const std::string& path) { return foldedPath(path); }
  bool isFile(const std::string& path) const { return files.count(key(path)) != 0; }
  bool isFolder(const std::string& path) const {
    const std::string prefix = key(path) + "\\";
    if (emptyFolders.count(key(path)) != 0) return true;
    const auto it = files.lower_bound(prefix);
    return it != files.end() && it->first.compare(0, prefix.size(), prefix) == 0;
  }
  bool exists(const std::string& path) const { return isFile(path) || isFolder(path); }

  // Everything at or below `path`, as (suffix, contents).
  void take(const std::string& path, std::map<std::string, std::string>& taken, std::set<std::string>& folders) {
    const std::string k = key(path);
    for (auto it = files.begin(); it != files.end();) {
      if (it->first == k || it->first.compare(0, k.size() + 1, k + "\\") == 0) {
        taken[it->first.substr(k.size())] = it->second;
        it = files.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = emptyFolders.begin(); it != emptyFolders.end();) {
      if (*it == k || it->compare(0, k.size() + 1, k + "\\") == 0) {
        folders.insert(it->substr(k.size()));
        it = emptyFolders.erase(it);
      } else {
        ++it;
      }
    }
  }
  void rename(const std::string& from, const std::string& to) {
    std::map<std::string, std::string> taken;
    std::set<std::string> folders;
    const bool wasInUse = inUse.erase(key(from)) != 0;
    take(from, taken, folders);
    for (const auto& [suffix, contents] : taken) files[key(to) + suffix] = contents;
    for (const std::string& suffix : folders) emptyFolders.insert(key(to) + suffix);
    if (wasInUse) inUse.insert(key(to));
  }

  // The Windows side's semantics of one action (switch_plan.hpp).
  bool run(const Action& action) {
    switch (action.kind) {
      case ActionKind::none:
        return true;
      case ActionKind::copy:
        if (!isFile(action.to)) files[key(action.to)] = files.at(key(action.from));
        return true;
      case ActionKind::move:
        if (exists(action.to)) return true;
        if (!exists(action.from)) return false;
        rename(action.from, action.to);
        return true;
      case ActionKind::replace:
        if (!exists(action.from)) return true;
        if (isFolder(action.to) || inUse.count(key(action.to)) != 0) return false;
        files.erase(key(action.to));
        rename(action.from, action.to);
        return true;
    }
    return false;
  }
};

using Tree = std::map<std::string, std::string>;  // path -> contents; a path ending in "\" is a folder

std::vector<TreeFile> listing(const Tree& tree, const std::set<std::string>& inUse = {}) {
  std::vector<TreeFile> files;
  for (const auto& [path, contents] : tree) {
    TreeFile file;
    file.folder = path.back() == '\\';
    file.path = file.folder ? path.substr(0, path.size() - 1) : path;
    file.size = contents.size();
    file.crc32 = crc32(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size());
    file.inUse = inUse.count(path) != 0;
    files.push_back(file);
  }
  return files;
}

const SwitchNames names;

// The product folder with `installed` in place and `fresh` unpacked into
// the staged folder.
Folder startingFolder(const Tree& installed, const Tree& fresh, const std::set<std::string>& inUse) {
  Folder folder;
  for (const Tree* tree : {&installed, &fresh}) {
    const std::string top = tree == &installed ? "" : names.stagedFolder + "\\";
    for (const auto& [path, contents] : *tree) {
      if (path.back() == '\\') {
        folder.emptyFolders.insert(Folder::key(top + path.substr(0, path.size() - 1)));
      } else {
        folder.files[Folder::key(top + path)] = contents;
      }
    }
  }
  for (const std::string& path : inUse) folder.inUse.insert(Folder::key(path));
  return folder;
}

// What the launcher would start: the runtime's files and the archive.
Tree launcherView(const Folder& folder) {
  Tree view;
  const std::string runtime = Folder::key(names.runtimeFolder) + "\\";
  for (const auto& [path, contents] : folder.files) {
    if (path.compare(0, runtime.size(), runtime) == 0 || path == Folder::key(names.archive)) view[path] = contents;
  }
  return view;
}
Tree launcherView(const Tree& tree) { return launcherView(startingFolder(tree, {}, {})); }

// The folder as the user sees it, without the switch's own names.
Tree visible(const Folder& folder) {
  Tree view;
  for (const auto& [path, contents] : folder.files) {
    if (path.rfind(Folder::key(names.stagedFolder), 0) != 0 && path.rfind(Folder::key(names.previousFolder), 0) != 0) {
      view[path] = contents;
    }
  }
  return view;
}
// `installed` with `fresh` over it: the complete new version, old files
// outside the runtime kept (the runtime is replaced whole).
Tree visible(const Tree& installed, const Tree& fresh) {
  Tree merged = visible(startingFolder(installed, {}, {}));
  for (const auto& [path, contents] : launcherView(installed)) merged.erase(path);
  for (const auto& [path, contents] : visible(startingFolder(fresh, {}, {}))) merged[path] = contents;
  return merged;
}

void removeSwitchFolders(Folder& folder) {
  std::map<std::string, std::string> taken;
  std::set<std::string> folders;
  folder.take(names.stagedFolder, taken, folders);
  folder.take(names.previousFolder, taken, folders);
}

struct Scenario {
  const char* what;
  Tree installed;
  Tree fresh;
  std::set<std::string> inUse;
};

Tree version1() {
  return {{"Tobrilunex.exe", "launcher 1"},
          {"updater.exe", "updater 1"},
          {"app\\builder.jar", "jar 1"},
          {"runtime\\bin\\javaw.exe", "javaw 17"},
          {"runtime\\bin\\server\\jvm.dll", "jvm 17"},
          {"runtime\\lib\\modules", "modules 1"},
          {"runtime\\conf\\", ""},
          {"notes.txt", "the user's own file"}};
}

std::vector<Scenario> scenarios() {
  Tree sameRuntime = version1();
  sameRuntime.erase("notes.txt");
  sameRuntime["Tobrilunex.exe"] = "launcher 2";
  sameRuntime["updater.exe"] = "updater 2";
  sameRuntime["app\\builder.jar"] = "jar 2";
  sameRuntime["app\\lib\\added.jar"] = "added in 2";
  Tree newRuntime = sameRuntime;
  newRuntime["runtime\\bin\\server\\jvm.dll"] = "jvm 21";
  newRuntime.erase("runtime\\lib\\modules");
  newRuntime["runtime\\lib\\modules.jimage"] = "modules 2";
  Tree runtimeOnly = version1();
  runtimeOnly.erase("notes.txt");
  runtimeOnly["runtime\\bin\\javaw.exe"] = "javaw 21";
  Tree docsOnly = version1();
  docsOnly.erase("notes.txt");
  docsOnly["readme.txt"] = "new readme";
  Tree respelt = sameRuntime;
  respelt.erase("app\\builder.jar");
  respelt["App\\Builder.jar"] = "jar 2";
  return {
      {"the archive changes, the runtime does not", version1(), sameRuntime, {}},
      {"the runtime changes too", version1(), newRuntime, {}},
      {"only the runtime changes", version1(), runtimeOnly, {}},
      {"neither changes", version1(), docsOnly, {}},
      {"the running updater is replaced", version1(), newRuntime, {"updater.exe"}},
      {"names spelt in another case", version1(), respelt, {}},
  };
}

Journal runPlan(const SwitchPlan& plan) { return Journal{JournalState::switching, plan}; }

// Kills the switch after every number of steps, with the journal as the
// Windows side leaves it, then recovers; and kills the recovery too.
TEST(SwitchPlan, EveryKillLeavesTheOldOrTheNewVersion) {
  for (const Scenario& s : scenarios()) {
    const Result<SwitchPlan> plan =
        planSwitch(listing(s.installed, s.inUse), listing(s.fresh), Version{{2, 0, 0}}, names);
    ASSERT_TRUE(plan) << s.what << ": " << plan.reason();
    const Tree oldView = launcherView(s.installed);
    const Tree newView = launcherView(s.fresh);
    const Tree oldVisible = visible(startingFolder(s.installed, {}, {}));
    const Tree newVisible = visible(s.installed, s.fresh);
    // The runtime's renames and the commit follow each other with no stop
    // between them (switch_plan.hpp); every other boundary is a version.
    std::size_t groupStart = plan->commit;
    while (groupStart > 0 && plan->steps[groupStart - 1].action.kind == ActionKind::move &&
           plan->steps[groupStart - 1].undo.kind != ActionKind::none) {
      --groupStart;
    }
    for (std::size_t killAfter = 0; killAfter <= plan->steps.size(); ++killAfter) {
      Folder folder = startingFolder(s.installed, s.fresh, s.inUse);
      Journal journal = runPlan(*plan);
      for (std::size_t i = 0; i < killAfter; ++i) {
        ASSERT_TRUE(folder.run(plan->steps[i].action)) << s.what << ": step " << i;
        if (i == plan->commit) journal.state = JournalState::committed;
        const bool inGroup = i + 1 > groupStart && i < plan->commit;
        if (!inGroup) {
          const Tree view = launcherView(folder);
          EXPECT_TRUE(view == (i < plan->commit ? oldView : newView)) << s.what << ": after step " << i;
        }
      }
      // Killed here; the next run reads the journal (through its text).
      const Result<Journal> read = parseJournal(journalText(journal));
      ASSERT_TRUE(read) << read.reason();
      const std::vector<Action> recovery = recoveryActions(*read);
      // The recovery is itself killed after every action and run again.
      for (std::size_t recoveryKill = 0; recoveryKill <= recovery.size(); ++recoveryKill) {
        Folder recovering = folder;
        for (std::size_t i = 0; i < recoveryKill; ++i) ASSERT_TRUE(recovering.run(recovery[i]));
        for (const Action& action : recovery) {
          ASSERT_TRUE(recovering.run(action)) << s.what << ": kill after " << killAfter << ", recovery "
                                              << static_cast<int>(action.kind) << " " << action.from;
        }
        removeSwitchFolders(recovering);
        const Tree expected = journal.state == JournalState::committed ? newVisible : oldVisible;
        EXPECT_TRUE(visible(recovering) == expected)
            << s.what << ": killed after " << killAfter << " steps, recovery killed after " << recoveryKill;
      }
    }
  }
}

TEST(SwitchPlan, StopPointsLieWhereTheFolderIsAVersion) {
  for (const Scenario& s : scenarios()) {
    const Result<SwitchPlan> plan =
        planSwitch(listing(s.installed, s.inUse), listing(s.fresh), Version{{2, 0, 0}}, names);
    ASSERT_TRUE(plan) << plan.reason();
    std::vector<std::string> seen;
    for (const StopPoint& stop : plan->stopPoints) {
      seen.emplace_back(stop.name);
      Folder folder = startingFolder(s.installed, s.fresh, s.inUse);
      for (std::size_t i = 0; i < stop.stepsDone; ++i) ASSERT_TRUE(folder.run(plan->steps[i].action));
      const Tree expected = stop.stepsDone <= plan->commit ? launcherView(s.installed) : launcherView(s.fresh);
      EXPECT_TRUE(launcherView(folder) == expected) << s.what << ": at " << stop.name;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"moved-1", "moved-half", "before-commit", "committed"}));
    EXPECT_EQ(plan->stopPoints.back().stepsDone, plan->commit + 1);
  }
}

TEST(SwitchPlan, TheCommitIsTheArchivesReplacement) {
  const Scenario s = scenarios()[1];
  const Result<SwitchPlan> plan = planSwitch(listing(s.installed), listing(s.fresh), Version{{2, 0, 0}}, names);
  ASSERT_TRUE(plan);
  const Step& commit = plan->steps[plan->commit];
  EXPECT_EQ(commit.action.kind, ActionKind::replace);
  EXPECT_EQ(commit.action.to, "app\\builder.jar");
  // Before it only backups: nothing the old version uses has moved.
  for (std::size_t i = 0; i + 2 < plan->commit; ++i) EXPECT_EQ(plan->steps[i].action.kind, ActionKind::copy);
  // Files the new version lacks stay: they may be the user's.
  for (const Step& step : plan->steps) EXPECT_NE(step.action.from, "notes.txt");
}

TEST(SwitchPlan, RefusesAnIncompleteNewVersionOrItsOwnNames) {
  Tree noRuntime = version1();
  noRuntime.erase("runtime\\bin\\javaw.exe");
  Tree noArchive = version1();
  noArchive.erase("app\\builder.jar");
  Tree ownName = version1();
  ownName[".Update-New\\x"] = "x";
  const Version two{{2, 0, 0}};
  EXPECT_EQ(planSwitch(listing(version1()), listing(noRuntime), two, names).reason(),
            "the new version has no runtime\\bin\\javaw.exe");
  EXPECT_EQ(planSwitch(listing(version1()), listing(noArchive), two, names).reason(),
            "the new version has no app\\builder.jar");
  EXPECT_FALSE(planSwitch(listing(version1()), listing(ownName), two, names));
  EXPECT_FALSE(planSwitch(listing(ownName), listing(version1()), two, names));
}

TEST(Journal, RoundTripsAndRefusesDamage) {
  const Scenario s = scenarios()[4];
  const Result<SwitchPlan> plan =
      planSwitch(listing(s.installed, s.inUse), listing(s.fresh), Version{{2, 1, 3}}, names);
  ASSERT_TRUE(plan);
  for (const JournalState state : {JournalState::switching, JournalState::committed}) {
    const Journal journal{state, *plan};
    const std::string text = journalText(journal);
    const Result<Journal> read = parseJournal(text);
    ASSERT_TRUE(read) << read.reason();
    EXPECT_EQ(journalText(*read), text);
    EXPECT_EQ(read->state, state);
    EXPECT_EQ(read->plan.commit, plan->commit);
    EXPECT_EQ(versionText(read->plan.version), "2.1.3");
  }
  const std::string text = journalText(Journal{JournalState::switching, *plan});
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  for (const std::string& damaged : {
           text.substr(0, text.size() - 1),                      // cut short
           replaced("state switching", "state done"),            // unknown state
           replaced("commit ", "commit 9"),                      // commit past the steps
           replaced("\tcopy\t", "\tdelete\t"),                   // unknown action
           replaced("\tcopy\tTobrilunex.exe", "\tcopy\t..\\x"),  // a path out of the folder
           replaced("\tcopy\tTobrilunex.exe", "\tcopy\tC:\\x"),  // an absolute path
           replaced("\tnone\t\t\n", "\tnone\tx\t\n"),            // a path where none belongs
           replaced("\tnone\t\t\n", "\tnone\t\t\t\n"),           // a field too many
           std::string(),
       }) {
    EXPECT_FALSE(parseJournal(damaged)) << damaged;
  }
}

}  // namespace
}  // namespace updater
