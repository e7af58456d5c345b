// The access rules of the staging directory on Windows, written in the
// Security Descriptor Definition Language. Kept free of the Windows API so
// that every build tests them.
//
// The installer runs elevated, and runs adb.exe (which loads the two DLLs
// beside it) from the staging directory; the user's temporary directory, in
// which it lies, lets every process of the user write. So the directory gets
// rules of its own instead of inheriting those: nobody below administrator
// may change a staged file or add one, such as a DLL that adb.exe would load.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zemvora::winsec {

// The descriptor for the user whose security identifier is `userSid` (its
// text form, "S-1-5-21-..."): owned by Administrators; a protected DACL
// (nothing inherited from the temporary directory) giving SYSTEM and
// Administrators full control and the user read and execute only (no
// writing, no deleting); and a High mandatory label with no-write-up, so
// that no process below high integrity may write, whatever the DACL says.
// Every entry is inherited by the files and folders made inside. Nothing
// when `userSid` is not a security identifier in text form.
std::optional<std::string> stagingDirDescriptor(std::string_view userSid);

}  // namespace zemvora::winsec
