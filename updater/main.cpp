// updater.exe: learns of the product's next release, fetches it, verifies
// it and installs it, and never leaves the installed version unable to
// start.
//
//   updater.exe check            one line: "current A.B.C" (status 0) or
//                                "available A.B.C" (status 1)
//   updater.exe apply [--restart]
//                                the same checks; then the package, checked,
//                                installed once the application that started
//                                the updater has exited: "installed A.B.C"
//                                (or "current A.B.C"), status 0
//
// Every failure is one line "updater: <reason>" on standard error and status
// 2; updates turned off by policy are "off" and status 3.
//
// `apply` installs from a copy of itself in the staging folder (step 9): a
// running program's file cannot be replaced, and msiexec would leave it for
// a restart of Windows. The copy inherits the standard handles and writes
// the last line ("installed A.B.C", or the reason its own checks or the
// install failed); the process that was started ends with status 0 once
// the copy has taken over. A caller that wants the outcome reads standard
// output and error to their end, which comes when the copy has finished.
// Every check of the feed and the package is made before the hand-over, so
// a refusal is the status and reason of the process that was started.
//
// The sequence below is the updater's security, in this order:
//   1. the policy: an administrator may turn updates off for the machine;
//   2. the feed, fetched over https (plain http only from a loopback host),
//      at most 64 KiB;
//   3. one of its signatures verified with a key built into this program:
//      nothing of the feed is read before;
//   4. the decision: this product, not expired, not older than the newest
//      feed this user has seen, newer than the installed version;
//   5. the feed recorded as seen;
//   (check ends here)
//   6. the package downloaded to the staging folder, never more than the
//      size the signed feed announced;
//   7. its size and SHA-256, as the signed feed announced them;
//   8. its Authenticode publisher, the same as the installed launcher's;
//   9. a copy of this program in the staging folder takes over, so that
//      nothing of the install folder is in use while it changes; it waits
//      for this process to end, which waited for the application, and does
//      2 to 8 again on its own;
//  10. the install: msiexec for an MSI install (elevated only for a
//      per-machine package), the journaled switch for an unpacked folder;
//  11. with --restart, the launcher is started again.
// Nothing is written to the install folder before step 10; whatever fails,
// the installed version still starts and the next run can succeed.
//
// Test hooks, read from the environment only by an updater built for tests
// (its feed on a loopback http address; a product's updater ignores them):
// - TOBRILUNEX_UPDATE_TEST_NOW: Unix seconds used as "now" for the feed's
//   expiry;
// - TOBRILUNEX_UPDATE_TEST_STOP_AT: the name of a step of an unpacked
//   folder's switch at which the updater ends itself at once, as if killed
//   ("staged", "journal-written", "moved-1", "moved-half", "before-commit",
//   "committed").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes_text.hpp"
#include "command_line.hpp"
#include "decision.hpp"
#include "feed.hpp"
#include "inflate.hpp"
#include "paths.hpp"
#include "state_record.hpp"
#include "switch_plan.hpp"
#include "system_win32.hpp"
#include "text.hpp"
#include "updater_settings.hpp"
#include "win32.hpp"
#include "zip_reader.hpp"

namespace {

using namespace updater;

// The exit statuses a Java program acts on.
enum Status : std::uint32_t { statusCurrent = 0, statusAvailable = 1, statusFailed = 2, statusOff = 3 };

// The status a run ends with when the test hook stops it, as a killed
// process's would be.
constexpr std::uint32_t stoppedStatus = 9;

// What the command line asks for.
struct Request {
  bool apply = false;
  bool restart = false;
  // Given to the staged copy: the install folder it works on.
  std::optional<std::string> installFolder;
};

// Where this install keeps things.
struct Places {
  std::string installFolder;
  std::string stagingFolder;  // per user, outside the install folder
  std::string userKey;        // HKCU: the record of the newest feed seen
  std::string productKey;     // where an MSI package keeps its install folder
};

std::uint32_t fail(std::string_view reason) {
  std::string line = "updater: ";
  line += reason;
  sys::writeError(line);
  return statusFailed;
}

// --- The command line --------------------------------------------------------

Result<Request> readRequest() {
  const std::optional<std::string> executable = sys::executablePath();
  const std::string self = executable.value_or("updater.exe");
  const wchar_t* line = GetCommandLineW();
  const std::u16string_view units(reinterpret_cast<const char16_t*>(line));
  std::vector<std::string> arguments = launcher::splitCommandLine(launcher::wtf8FromUtf16(units), self);
  const auto usage = refuse("usage: updater.exe check | apply [--restart]");
  if (arguments.size() < 2) return usage;
  Request request;
  if (arguments[1] == "apply") {
    request.apply = true;
  } else if (arguments[1] != "check") {
    return usage;
  }
  for (std::size_t index = 2; index < arguments.size(); ++index) {
    if (request.apply && arguments[index] == "--restart") {
      request.restart = true;
    } else if (request.apply && arguments[index] == "--install-folder" && index + 1 < arguments.size()) {
      request.installFolder = arguments[++index];
    } else {
      return usage;
    }
  }
  return request;
}

// The product's registry and folder names: <maker>\<product>.
std::string productPath() { return std::string(makerName) + "\\" + std::string(appName); }

Result<Places> findPlaces(const Request& request) {
  const std::string product = productPath();
  Places places;
  if (request.installFolder) {
    places.installFolder = *request.installFolder;
  } else {
    const std::optional<std::string> executable = sys::executablePath();
    if (!executable) return refuse("cannot find the updater's own folder");
    places.installFolder = launcher::directoryPart(sys::finalPath(*executable));
  }
  const std::optional<std::string> localAppData = sys::environmentValue("LOCALAPPDATA");
  if (!localAppData) return refuse("LOCALAPPDATA is not set: there is no folder to download to");
  places.stagingFolder = *localAppData + "\\" + product + "\\Updates";
  places.userKey = "Software\\" + product + "\\Updates";
  places.productKey = "Software\\" + product;
  return places;
}

// Whether this updater was built for a test: its feed comes over plain
// http, which only a loopback address may serve. A product's own feed is
// https.
bool builtForTests() { return feedUrl.rfind("http://", 0) == 0; }

// This computer's clock; in an updater built for tests, the time the test
// gives. A product's updater ignores the hook, so that nobody can make an
// expired feed pass with it.
std::int64_t now() {
  const std::int64_t clock = sys::unixTimeNow();
  if (!builtForTests()) return clock;
  const std::optional<std::string> given = sys::environmentValue("TOBRILUNEX_UPDATE_TEST_NOW");
  if (!given || given->empty() || given->size() > 15) return clock;
  std::int64_t value = 0;
  for (const char digit : *given) {
    if (digit < '0' || digit > '9') return clock;
    value = value * 10 + (digit - '0');
  }
  return value;
}

// A test hook: ends the run here, as if the process were killed, when the
// environment names this point.
void stopPoint(std::string_view name) {
  if (!builtForTests()) return;
  const std::optional<std::string> wanted = sys::environmentValue("TOBRILUNEX_UPDATE_TEST_STOP_AT");
  if (wanted && *wanted == name) sys::endAbruptly(stoppedStatus);
}

// --- Steps 2 to 5: the feed -------------------------------------------------------

Result<std::string> fetchFeed() {
  Result<std::string> file = sys::fetch(std::string(feedUrl), largestFeedSize);
  if (!file) return refuse("cannot fetch the feed: " + file.reason());
  return file;
}

// The feed's contents, once one of its signatures verifies with one of the
// built-in keys; nothing of the body is read before.
Result<Feed> verifyFeed(const std::string& file) {
  const Result<SignedFeed> split = splitFeed(file);
  if (!split) return refuse(split.reason());
  bool verified = false;
  for (const Signature& signature : split->signatures) {
    for (const auto& key : updateKeys) {
      sys::PublicKey publicKey;
      for (std::size_t index = 0; index < publicKey.size(); ++index) publicKey[index] = key[index];
      verified = verified || sys::verifySignature(publicKey, signature, split->body);
    }
  }
  if (!verified) return refuse("the feed's signature is not valid");
  return parseFeedBody(split->body);
}

// What is installed here: this updater's own version and product, and how
// the folder was installed (an MSI package's install folder, or an unpacked
// ZIP).
Installed findInstalled(const Places& places) {
  Installed installed;
  installed.upgradeCode = std::string(upgradeCode);
  installed.version = parseVersion(installedVersion).value_or(Version{});
  installed.architecture = architectureFromName(architecture).value_or(Architecture::x64);
  const std::optional<sys::InstalledProduct> product =
      sys::installedProductIn(upgradeCode, places.installFolder, places.productKey);
  if (product) installed.kind = product->perMachine ? PackageKind::msiMachine : PackageKind::msiUser;
  return installed;
}

Result<Decision> decideOnFeed(const Feed& feed, const Installed& installed, const Places& places) {
  const std::optional<std::string> seenText = sys::readUserValue(places.userKey, "Seen");
  const std::optional<SeenRecord> seen = seenText ? parseSeenRecord(*seenText) : std::nullopt;
  return decide(feed, installed, now(), seen);
}

Result<void> recordSeen(const Feed& feed, const Places& places) {
  const std::optional<std::string> seenText = sys::readUserValue(places.userKey, "Seen");
  const std::optional<SeenRecord> seen = seenText ? parseSeenRecord(*seenText) : std::nullopt;
  return sys::writeUserValue(places.userKey, "Seen", seenRecordText(seenAfter(seen, feed)));
}

// --- Steps 6 to 8: the package ---------------------------------------------------

std::string packageFileName(const Package& package) {
  const ByteString digest(package.sha256.begin(), package.sha256.end());
  return encodeHex(digest) + (package.kind == PackageKind::zip ? ".zip" : ".msi");
}

// Downloads the package into the staging folder, continuing a partial file
// of the same package; every other file there is left from an earlier
// attempt and removed.
Result<std::string> downloadPackage(const Package& package, const Places& places) {
  if (Result<void> made = sys::createFolders(places.stagingFolder); !made) return refuse(made.reason());
  const std::string name = packageFileName(package);
  const Result<std::vector<sys::ListedEntry>> present = sys::listTree(places.stagingFolder, {name, "updater.exe"});
  if (present) {
    for (const sys::ListedEntry& entry : *present) {
      if (entry.path.find('\\') == std::string::npos) sys::removeTree(places.stagingFolder + "\\" + entry.path);
    }
  }
  const std::string path = places.stagingFolder + "\\" + name;
  if (Result<void> loaded = sys::download(package.url, path, package.size); !loaded) {
    return refuse("cannot download the package: " + loaded.reason());
  }
  return path;
}

// A download that does not match is removed: the next attempt starts afresh.
Result<void> checkPackage(const std::string& path, const Package& package) {
  const std::optional<std::uint64_t> size = sys::fileSize(path);
  if (!size || *size != package.size) {
    sys::removeTree(path);
    return refuse("the package's size is not the one the feed announced");
  }
  const Result<sys::Digest> digest = sys::sha256OfFile(path);
  if (!digest) return refuse(digest.reason());
  if (*digest != package.sha256) {
    sys::removeTree(path);
    return refuse("the package's SHA-256 is not the one the feed announced");
  }
  return {};
}

// Whether a new program may replace the installed one: signed by the same
// publisher (the subject of the signing certificate) as the installed
// launcher, with a signature that holds. A product whose launcher is not
// signed has no publisher to compare: its packages are then trusted through
// the signed feed alone, whose SHA-256 they have just matched.
Result<void> checkPublisher(const std::string& newFile, const Places& places) {
  const std::string installedLauncher = places.installFolder + "\\" + std::string(launcherName);
  const std::optional<std::string> publisher = sys::signerSubject(installedLauncher);
  if (!publisher) return {};
  if (Result<void> holds = sys::checkFileSignature(newFile); !holds) {
    return refuse("the package's signature does not hold: " + holds.reason());
  }
  const std::optional<std::string> signer = sys::signerSubject(newFile);
  if (!signer || *signer != *publisher) {
    return refuse("the package is signed by another publisher (" + signer.value_or("none") + ", not " + *publisher +
                  ")");
  }
  return {};
}

// --- Unpacking a ZIP -----------------------------------------------------------

class FileSink final : public ByteSink {
 public:
  explicit FileSink(sys::NewFile& file) : file_(file) {}
  bool write(const std::uint8_t* bytes, std::size_t count) override { return file_.write(bytes, count); }

 private:
  sys::NewFile& file_;
};

// The archive's entries below its one top folder ("<product>-1.2.0\..."),
// with their paths relative to it.
Result<std::vector<ZipEntry>> productEntries(std::string_view archive) {
  Result<std::vector<ZipEntry>> entries = readZipDirectory(archive, ZipLimits{});
  if (!entries) return refuse("the package is not a valid ZIP archive: " + entries.reason());
  std::vector<ZipEntry> inside;
  std::string top;
  // readZipDirectory has checked every name: relative, "\\"-separated.
  for (ZipEntry entry : *entries) {
    const std::string& path = entry.path;
    const std::size_t cut = path.find('\\');
    const std::string first = cut == std::string::npos ? path : path.substr(0, cut);
    if (top.empty()) top = first;
    if (first != top || (cut == std::string::npos && !entry.folder)) {
      return refuse("the package does not hold one product folder");
    }
    if (cut == std::string::npos) continue;
    entry.path = path.substr(cut + 1);
    inside.push_back(std::move(entry));
  }
  return inside;
}

// Extracts one entry of the archive to `path`, which must not exist yet.
Result<void> extractTo(std::string_view archive, const ZipEntry& entry, const std::string& path) {
  if (Result<void> made = sys::createFolders(launcher::directoryPart(path)); !made) return made;
  sys::NewFile file;
  if (Result<void> created = file.create(path); !created) return created;
  FileSink sink(file);
  if (Result<void> extracted = extractZipEntry(archive, entry, sink); !extracted) {
    return refuse("cannot unpack " + entry.path + ": " + extracted.reason());
  }
  return file.finish();
}

// Step 8 for a ZIP, before anything is unpacked into the install folder:
// the package's launcher, extracted alone to the staging folder, is checked.
Result<void> checkZipPublisher(const std::string& packagePath, const Places& places) {
  sys::MappedFile archive;
  if (Result<void> opened = archive.open(packagePath); !opened) return opened;
  const Result<std::vector<ZipEntry>> entries = productEntries(archive.bytes());
  if (!entries) return refuse(entries.reason());
  for (const ZipEntry& entry : *entries) {
    if (entry.folder || foldedPath(entry.path) != foldedPath(launcherName)) continue;
    const std::string probe = places.stagingFolder + "\\launcher-check.exe";
    sys::removeTree(probe);
    Result<void> checked = extractTo(archive.bytes(), entry, probe);
    if (checked) checked = checkPublisher(probe, places);
    sys::removeTree(probe);
    return checked;
  }
  return refuse("the package holds no " + std::string(launcherName));
}

Result<void> checkPackagePublisher(const std::string& packagePath, const Package& package, const Places& places) {
  if (package.kind == PackageKind::zip) return checkZipPublisher(packagePath, places);
  return checkPublisher(packagePath, places);
}

// --- Step 9: the staged copy -----------------------------------------------------

// Waits for the application, then starts a copy of this program from the
// staging folder on the same install and ends: the copy waits for this
// process to end before it changes anything.
Result<void> handOver(const Request& request, const Places& places) {
  sys::waitForExit(sys::parentProcessId());
  const std::optional<std::string> self = sys::executablePath();
  if (!self) return refuse("cannot find the updater's own file");
  const std::string copy = places.stagingFolder + "\\updater.exe";
  if (Result<void> copied = sys::copyFile(*self, copy); !copied) return copied;
  std::vector<std::string> arguments{copy, "apply", "--install-folder", places.installFolder};
  if (request.restart) arguments.emplace_back("--restart");
  return sys::startProgram(copy, launcher::joinCommandLine(arguments), places.stagingFolder, true);
}

// --- Step 10: installing -----------------------------------------------------------

Result<void> installMsi(const std::string& packagePath, const Package& package) {
  const std::string msiexec = sys::systemFolder() + "\\msiexec.exe";
  // A progress window and no questions; the package's major upgrade
  // replaces the installed version in the folder it keeps.
  std::vector<std::string> parameters{"/i", packagePath, "/qb!", "/norestart"};
  std::string line;
  for (const std::string& parameter : parameters) {
    if (!line.empty()) line += ' ';
    launcher::appendQuotedArgument(line, parameter);
  }
  Result<std::uint32_t> status = package.kind == PackageKind::msiMachine
                                     ? sys::runElevatedAndWait(msiexec, line)
                                     : sys::runAndWait(msiexec, launcher::joinCommandLine({msiexec}) + " " + line);
  if (!status) return refuse(status.reason());
  // 3010 and 1641: installed, a restart of Windows is wanted or under way.
  if (*status != 0 && *status != 3010 && *status != 1641) {
    return refuse("msiexec could not install the package (status " + std::to_string(*status) + ")");
  }
  return {};
}

SwitchNames switchNames() {
  SwitchNames names;
  names.archive = "app\\" + std::string(jarName);
  return names;
}

// Does one action of a switch, or nothing when it was done already (the
// rules of each kind are in switch_plan.hpp).
Result<void> perform(const Action& action, const std::string& folder) {
  const std::string from = folder + "\\" + action.from;
  const std::string to = folder + "\\" + action.to;
  switch (action.kind) {
    case ActionKind::none:
      return {};
    case ActionKind::copy: {
      if (sys::exists(to)) return {};
      if (Result<void> made = sys::createFolders(launcher::directoryPart(to)); !made) return made;
      const std::string temporary = to + ".tmp";
      if (Result<void> copied = sys::copyFile(from, temporary); !copied) return copied;
      return sys::moveEntry(temporary, to);
    }
    case ActionKind::move: {
      if (sys::exists(to)) return {};
      if (!sys::exists(from)) return refuse("cannot move " + action.from + " to " + action.to + ": neither is there");
      if (Result<void> made = sys::createFolders(launcher::directoryPart(to)); !made) return made;
      return sys::renameEntry(from, to);
    }
    case ActionKind::replace: {
      if (!sys::exists(from)) return {};
      if (Result<void> made = sys::createFolders(launcher::directoryPart(to)); !made) return made;
      return sys::moveEntry(from, to);
    }
  }
  return {};
}

Result<void> writeJournal(const std::string& folder, const Journal& journal) {
  return sys::writeFileAtomically(folder + "\\" + switchNames().journal, journalText(journal));
}

void removeSwitchLeftovers(const std::string& folder) {
  const SwitchNames names = switchNames();
  sys::removeTree(folder + "\\" + names.stagedFolder);
  sys::removeTree(folder + "\\" + names.previousFolder);
  sys::removeTree(folder + "\\" + names.journal + ".tmp");
  sys::removeTree(folder + "\\" + names.journal);
}

// What a killed switch left: undone before its commit, finished after it.
Result<void> recoverSwitch(const std::string& folder) {
  const SwitchNames names = switchNames();
  const std::string journalPath = folder + "\\" + names.journal;
  if (!sys::exists(journalPath)) {
    removeSwitchLeftovers(folder);
    return {};
  }
  const Result<std::string> text = sys::readFile(journalPath, std::uint64_t{1} << 26);
  if (!text) return refuse(text.reason());
  const Result<Journal> journal = parseJournal(*text);
  if (!journal) return refuse("the journal of an earlier switch cannot be read: " + journal.reason());
  for (const Action& action : recoveryActions(*journal)) {
    if (Result<void> done = perform(action, folder); !done) {
      return refuse("cannot finish or undo an earlier switch: " + done.reason());
    }
  }
  removeSwitchLeftovers(folder);
  return {};
}

Result<void> installUnpacked(const std::string& packagePath, const Version& version, const Places& places) {
  const std::string& folder = places.installFolder;
  const SwitchNames names = switchNames();
  if (Result<void> recovered = recoverSwitch(folder); !recovered) return recovered;

  // The new version, unpacked beside the installed one.
  sys::MappedFile archive;
  if (Result<void> opened = archive.open(packagePath); !opened) return opened;
  const Result<std::vector<ZipEntry>> entries = productEntries(archive.bytes());
  if (!entries) return refuse(entries.reason());
  const std::string staged = folder + "\\" + names.stagedFolder;
  std::vector<TreeFile> stagedTree;
  for (const ZipEntry& entry : *entries) {
    const std::string target = staged + "\\" + entry.path;
    Result<void> written = entry.folder ? sys::createFolders(target) : extractTo(archive.bytes(), entry, target);
    if (!written) {
      removeSwitchLeftovers(folder);
      return refuse("cannot unpack the package: " + written.reason());
    }
    stagedTree.push_back(TreeFile{entry.path, entry.folder, entry.size, entry.crc32, false});
  }
  // The launcher as unpacked is the one that will start: checked again.
  if (Result<void> publisher = checkPublisher(staged + "\\" + std::string(launcherName), places); !publisher) {
    removeSwitchLeftovers(folder);
    return publisher;
  }
  stopPoint("staged");

  const Result<std::vector<sys::ListedEntry>> listed =
      sys::listTree(folder, {names.stagedFolder, names.previousFolder, names.journal, names.journal + ".tmp"});
  if (!listed) return refuse(listed.reason());
  std::vector<TreeFile> installedTree;
  for (const sys::ListedEntry& entry : *listed) {
    installedTree.push_back(TreeFile{entry.path, entry.folder, entry.size, std::nullopt, false});
  }
  const Result<SwitchPlan> plan = planSwitch(installedTree, stagedTree, version, names);
  if (!plan) {
    removeSwitchLeftovers(folder);
    return refuse(plan.reason());
  }

  Journal journal{JournalState::switching, *plan};
  if (Result<void> written = writeJournal(folder, journal); !written) {
    removeSwitchLeftovers(folder);
    return written;
  }
  stopPoint("journal-written");
  const auto stopsAt = [&](std::size_t stepsDone) {
    for (const StopPoint& point : plan->stopPoints) {
      if (point.stepsDone == stepsDone) stopPoint(point.name);
    }
  };
  for (std::size_t index = 0; index < plan->steps.size(); ++index) {
    if (index != plan->commit + 1) stopsAt(index);
    if (Result<void> done = perform(plan->steps[index].action, folder); !done) {
      // Before the commit the old version is put back; after it the next
      // run finishes what is left.
      if (index <= plan->commit) recoverSwitch(folder);
      return refuse("cannot switch to the new version: " + done.reason());
    }
    if (index == plan->commit) {
      journal.state = JournalState::committed;
      if (Result<void> written = writeJournal(folder, journal); !written) return written;
      stopsAt(index + 1);
    }
  }
  stopsAt(plan->steps.size());
  removeSwitchLeftovers(folder);
  return {};
}

// --- The run --------------------------------------------------------------------

std::uint32_t run() {
  const Result<Request> request = readRequest();
  if (!request) return fail(request.reason());
  // 1. The administrator's policy comes first: a managed machine updates
  //    through its own tools, and the updater does nothing at all.
  if (sys::updatesDisabledByPolicy("Software\\Policies\\" + productPath())) {
    sys::writeOutput("off");
    return statusOff;
  }
  const Result<Places> places = findPlaces(*request);
  if (!places) return fail(places.reason());
  // The staged copy starts once the process that started it has ended.
  if (request->installFolder) sys::waitForExit(sys::parentProcessId());

  // 2-5. The feed.
  const Result<std::string> file = fetchFeed();
  if (!file) return fail(file.reason());
  const Result<Feed> feed = verifyFeed(*file);
  if (!feed) return fail(feed.reason());
  const Installed installed = findInstalled(*places);
  const Result<Decision> decision = decideOnFeed(*feed, installed, *places);
  if (!decision) return fail(decision.reason());
  if (Result<void> recorded = recordSeen(*feed, *places); !recorded) return fail(recorded.reason());
  if (decision->verdict == Verdict::current) {
    sys::writeOutput("current " + versionText(installed.version));
    return statusCurrent;
  }
  if (!request->apply) {
    sys::writeOutput("available " + versionText(decision->offered));
    return statusAvailable;
  }

  // 6-8. The package.
  const Package& package = *decision->package;
  const Result<std::string> packagePath = downloadPackage(package, *places);
  if (!packagePath) return fail(packagePath.reason());
  if (Result<void> checked = checkPackage(*packagePath, package); !checked) return fail(checked.reason());
  if (Result<void> signer = checkPackagePublisher(*packagePath, package, *places); !signer) {
    sys::removeTree(*packagePath);
    return fail(signer.reason());
  }

  // 9. Verified: the copy in the staging folder installs.
  if (!request->installFolder) {
    if (Result<void> handed = handOver(*request, *places); !handed) return fail(handed.reason());
    return statusCurrent;
  }

  // 10. The install.
  const Result<void> done = package.kind == PackageKind::zip ? installUnpacked(*packagePath, decision->offered, *places)
                                                             : installMsi(*packagePath, package);
  if (!done) return fail(done.reason());
  sys::removeTree(*packagePath);
  sys::writeOutput("installed " + versionText(decision->offered));

  // 11. The new version, started as the user would.
  if (request->restart) {
    const std::string launcherPath = places->installFolder + "\\" + std::string(launcherName);
    if (Result<void> started =
            sys::startProgram(launcherPath, launcher::joinCommandLine({launcherPath}), places->installFolder, false);
        !started) {
      return fail(started.reason());
    }
  }
  return statusCurrent;
}

}  // namespace

// The system starts the process here, with no C runtime before or after.
extern "C" [[noreturn]] void updaterEntry() { ExitProcess(run()); }
