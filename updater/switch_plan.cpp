#include "switch_plan.hpp"

#include <map>

#include "decimal.hpp"
#include "zip_reader.hpp"

namespace updater {

namespace {

constexpr std::string_view journalHeader = "tobrilunex-update-journal 1";

std::string under(std::string_view folder, std::string_view path) {
  std::string joined(folder);
  joined += '\\';
  joined += path;
  return joined;
}

// Whether the folded `path` is `folder` or lies below it.
bool isWithin(std::string_view path, std::string_view folder) {
  return path.substr(0, folder.size()) == folder && (path.size() == folder.size() || path[folder.size()] == '\\');
}

bool sameContents(const TreeFile& a, const TreeFile& b) {
  if (a.folder || b.folder) return a.folder == b.folder;
  return a.size == b.size && a.crc32 && b.crc32 && *a.crc32 == *b.crc32;
}

std::string_view actionKindName(ActionKind kind) {
  switch (kind) {
    case ActionKind::copy:
      return "copy";
    case ActionKind::move:
      return "move";
    case ActionKind::replace:
      return "replace";
    case ActionKind::none:
      return "none";
  }
  return {};
}

std::optional<ActionKind> actionKindFromName(std::string_view name) {
  for (const ActionKind kind : {ActionKind::copy, ActionKind::move, ActionKind::replace, ActionKind::none}) {
    if (actionKindName(kind) == name) return kind;
  }
  return std::nullopt;
}

// A path in the journal: relative and inside the product folder, as an
// archive's entry must be.
bool isJournalPath(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '/') return false;
    if (c == '\\') c = '/';
  }
  const Result<std::string> checked = checkedEntryPath(slashed);
  return checked && *checked == path && slashed.back() != '/';
}

}  // namespace

Result<SwitchPlan> planSwitch(const std::vector<TreeFile>& installed, const std::vector<TreeFile>& staged,
                              const Version& version, const SwitchNames& names) {
  const std::string ownNames[] = {foldedPath(names.stagedFolder), foldedPath(names.previousFolder),
                                  foldedPath(names.journal)};
  const std::string runtime = foldedPath(names.runtimeFolder);
  const std::string archive = foldedPath(names.archive);

  std::map<std::string, const TreeFile*> before;
  for (const TreeFile& file : installed) {
    const std::string folded = foldedPath(file.path);
    for (const std::string& own : ownNames) {
      if (isWithin(folded, own)) return refuse("the installed folder lists the update's own " + file.path);
    }
    before.emplace(folded, &file);
  }

  bool runtimeChanged = false;
  bool hasJavaw = false;
  bool hasArchive = false;
  std::size_t stagedRuntimeEntries = 0;
  // Files outside the runtime that the new version changes or adds, in the
  // staged tree's order.
  std::vector<const TreeFile*> changed;
  std::vector<const TreeFile*> added;
  const TreeFile* archiveFile = nullptr;
  for (const TreeFile& file : staged) {
    const std::string folded = foldedPath(file.path);
    for (const std::string& own : ownNames) {
      if (isWithin(folded, own)) return refuse("the new version holds the update's own name " + file.path);
    }
    if (!file.folder && folded == foldedPath(under(names.runtimeFolder, "bin\\javaw.exe"))) hasJavaw = true;
    const auto old = before.find(folded);
    if (isWithin(folded, runtime)) {
      ++stagedRuntimeEntries;
      if (old == before.end() || !sameContents(*old->second, file)) runtimeChanged = true;
      continue;
    }
    if (file.folder) continue;
    if (folded == archive) {
      hasArchive = true;
      archiveFile = &file;
    }
    if (old == before.end()) {
      added.push_back(&file);
    } else if (old->second->folder) {
      return refuse("the new version has a file " + file.path + " where a folder is installed");
    } else if (!sameContents(*old->second, file)) {
      changed.push_back(&file);
    }
  }
  if (!hasJavaw) return refuse("the new version has no " + under(names.runtimeFolder, "bin\\javaw.exe"));
  if (!hasArchive) return refuse("the new version has no " + names.archive);
  std::size_t installedRuntimeEntries = 0;
  for (const auto& [folded, file] : before) {
    if (isWithin(folded, runtime)) ++installedRuntimeEntries;
  }
  if (installedRuntimeEntries != stagedRuntimeEntries) runtimeChanged = true;

  SwitchPlan plan;
  plan.version = version;
  const auto staging = [&](const std::string& path) { return under(names.stagedFolder, path); };
  const auto previous = [&](const std::string& path) { return under(names.previousFolder, path); };
  const auto isArchive = [&](const TreeFile* file) { return file == archiveFile; };

  // Before the commit: backups of what gets replaced, nothing else.
  for (const TreeFile* file : changed) {
    const TreeFile& old = *before.find(foldedPath(file->path))->second;
    if (old.inUse) continue;
    plan.steps.push_back({{ActionKind::copy, old.path, previous(old.path)}, {}});
  }
  const std::size_t backups = plan.steps.size();

  // The runtime, then the archive: the commit.
  if (runtimeChanged) {
    if (installedRuntimeEntries > 0) {
      plan.steps.push_back({{ActionKind::move, names.runtimeFolder, previous(names.runtimeFolder)},
                            {ActionKind::move, previous(names.runtimeFolder), names.runtimeFolder}});
    }
    plan.steps.push_back({{ActionKind::move, staging(names.runtimeFolder), names.runtimeFolder},
                          {ActionKind::move, names.runtimeFolder, staging(names.runtimeFolder)}});
  }
  bool archiveSwitched = false;
  for (const TreeFile* file : changed) {
    if (!isArchive(file) || before.find(foldedPath(file->path))->second->inUse) continue;
    const std::string& path = before.find(foldedPath(file->path))->second->path;
    plan.steps.push_back(
        {{ActionKind::replace, staging(file->path), path}, {ActionKind::replace, previous(path), path}});
    archiveSwitched = true;
  }
  for (const TreeFile* file : added) {
    if (!isArchive(file)) continue;
    plan.steps.push_back(
        {{ActionKind::move, staging(file->path), file->path}, {ActionKind::move, file->path, staging(file->path)}});
    archiveSwitched = true;
  }
  if (!archiveSwitched && !runtimeChanged) plan.steps.push_back({});
  plan.commit = plan.steps.size() - 1;

  // After the commit: everything else of the new version.
  for (const TreeFile* file : changed) {
    const TreeFile& old = *before.find(foldedPath(file->path))->second;
    if (old.inUse) {
      plan.steps.push_back({{ActionKind::move, old.path, previous(old.path)}, {}});
      plan.steps.push_back({{ActionKind::move, staging(file->path), old.path}, {}});
    } else if (!isArchive(file)) {
      plan.steps.push_back({{ActionKind::replace, staging(file->path), old.path}, {}});
    }
  }
  for (const TreeFile* file : added) {
    if (!isArchive(file)) plan.steps.push_back({{ActionKind::move, staging(file->path), file->path}, {}});
  }

  const std::size_t firstOfCommit = backups;
  plan.stopPoints = {{"moved-1", backups < 1 ? backups : 1},
                     {"moved-half", (backups + 1) / 2},
                     {"before-commit", firstOfCommit},
                     {"committed", plan.commit + 1}};
  return plan;
}

std::string journalText(const Journal& journal) {
  std::string text(journalHeader);
  text += "\nversion " + versionText(journal.plan.version);
  text += journal.state == JournalState::switching ? "\nstate switching" : "\nstate committed";
  text += "\ncommit " + std::to_string(journal.plan.commit) + '\n';
  for (const Step& step : journal.plan.steps) {
    text += "step";
    for (const Action* action : {&step.action, &step.undo}) {
      text += '\t';
      text += actionKindName(action->kind);
      text += '\t' + action->from + '\t' + action->to;
    }
    text += '\n';
  }
  return text;
}

Result<Journal> parseJournal(std::string_view text) {
  const Refusal damaged = refuse("the update's journal is damaged");
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lineFeed = text.find('\n');
    if (lineFeed == std::string_view::npos) return damaged;
    lines.push_back(text.substr(0, lineFeed));
    text.remove_prefix(lineFeed + 1);
  }
  if (lines.size() < 5 || lines[0] != journalHeader) return damaged;
  Journal journal;
  const std::optional<Version> version =
      lines[1].substr(0, 8) == "version " ? parseVersion(lines[1].substr(8)) : std::nullopt;
  if (!version) return damaged;
  journal.plan.version = *version;
  if (lines[2] == "state switching") {
    journal.state = JournalState::switching;
  } else if (lines[2] == "state committed") {
    journal.state = JournalState::committed;
  } else {
    return damaged;
  }
  const std::optional<std::uint64_t> commit =
      lines[3].substr(0, 7) == "commit " ? parseDecimal(lines[3].substr(7), lines.size() - 5) : std::nullopt;
  if (!commit) return damaged;
  journal.plan.commit = static_cast<std::size_t>(*commit);
  for (std::size_t i = 4; i < lines.size(); ++i) {
    // "step", then kind, from and to of the action and of its undo.
    std::string_view rest = lines[i];
    std::string_view fields[7];
    for (std::size_t f = 0; f < 7; ++f) {
      const std::size_t tab = rest.find('\t');
      if ((f == 6) != (tab == std::string_view::npos)) return damaged;
      fields[f] = rest.substr(0, tab);
      rest = f == 6 ? std::string_view() : rest.substr(tab + 1);
    }
    if (fields[0] != "step") return damaged;
    Step step;
    Action* actions[] = {&step.action, &step.undo};
    for (std::size_t a = 0; a < 2; ++a) {
      const std::optional<ActionKind> kind = actionKindFromName(fields[1 + 3 * a]);
      if (!kind) return damaged;
      const std::string_view from = fields[2 + 3 * a];
      const std::string_view to = fields[3 + 3 * a];
      if (*kind == ActionKind::none ? !(from.empty() && to.empty()) : !(isJournalPath(from) && isJournalPath(to))) {
        return damaged;
      }
      *actions[a] = Action{*kind, std::string(from), std::string(to)};
    }
    journal.plan.steps.push_back(std::move(step));
  }
  return journal;
}

std::vector<Action> recoveryActions(const Journal& journal) {
  std::vector<Action> actions;
  const std::vector<Step>& steps = journal.plan.steps;
  if (journal.state == JournalState::switching) {
    for (std::size_t i = journal.plan.commit + 1; i-- > 0;) {
      if (steps[i].undo.kind != ActionKind::none) actions.push_back(steps[i].undo);
    }
  } else {
    for (std::size_t i = journal.plan.commit + 1; i < steps.size(); ++i) actions.push_back(steps[i].action);
  }
  return actions;
}

}  // namespace updater
