// The environment handed to the child: the launcher's own, with every name
// kept once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// Splits a system environment block (entries each ended by a zero unit, the
// block by one more) into its WTF-8 entries. Reading stops at the first
// empty entry.
std::vector<std::string> splitEnvironmentBlock(std::u16string_view block);

// The name of an entry: everything before its first "=", where a "=" in the
// first place belongs to the name (the system's per-drive "=C:=C:\dir"
// entries). An entry without "=" is all name.
std::string_view environmentName(std::string_view entry);

// The name in the form the system compares: letters in upper case.
std::string foldedEnvironmentName(std::string_view entry);

// The child's environment, made from the launcher's entries in their order:
//  - where a name occurs more than once (compared without regard to letter
//    case), only its last occurrence stays;
//  - the remaining entries keep the order of their last occurrences;
//  - when no entry is named SYSTEMROOT in any letter case, "SYSTEMROOT=" is
//    appended, since many system libraries fail to load without it.
// Runs in time linear in the number of entries.
std::vector<std::string> childEnvironment(const std::vector<std::string>& entries);

// Joins entries into a UTF-16 environment block: each entry ended by a zero
// unit and the block by one more.
std::u16string environmentBlock(const std::vector<std::string>& entries);

}  // namespace launcher
