#pragma once
// Decisions about Windows file entries, made from the numbers the system
// reports (attributes, reparse tags, error codes) and from path texts. No
// system header here: the decisions build and are tested on every system,
// and the Windows side (windows/) only gathers the numbers and acts.
//
// The rules follow the mature runtimes: a reparse point is a link only when
// its tag is a name surrogate (Rust's std::fs FileType, Go's os package);
// a status that the system refuses for a locked or pending-delete file, or
// for a reparse point it cannot open (an app execution alias), is taken from
// the entry's directory listing (Rust's fs::metadata, CPython's os.stat).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "os/content.h"

namespace os::winfs {

// File attribute bits (FILE_ATTRIBUTE_*).
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrDevice = 0x40;
inline constexpr std::uint32_t kAttrReparsePoint = 0x400;
inline constexpr std::uint32_t kAttrOffline = 0x1000;
inline constexpr std::uint32_t kAttrRecallOnOpen = 0x40000;
inline constexpr std::uint32_t kAttrRecallOnDataAccess = 0x400000;

// Reparse tags (IO_REPARSE_TAG_*) and the name-surrogate bit.
inline constexpr std::uint32_t kTagNameSurrogate = 0x20000000;
inline constexpr std::uint32_t kTagMountPoint = 0xA0000003;
inline constexpr std::uint32_t kTagSymlink = 0xA000000C;
inline constexpr std::uint32_t kTagDedup = 0x80000013;
inline constexpr std::uint32_t kTagCloud = 0x9000001A;
inline constexpr std::uint32_t kTagAppExecLink = 0x8000001B;

// System error codes.
inline constexpr std::uint32_t kErrFileNotFound = 2;
inline constexpr std::uint32_t kErrPathNotFound = 3;
inline constexpr std::uint32_t kErrAccessDenied = 5;
inline constexpr std::uint32_t kErrSharingViolation = 32;
inline constexpr std::uint32_t kErrLockViolation = 33;
inline constexpr std::uint32_t kErrCantAccessFile = 1920;

// A link: a reparse point whose tag stands for another named entity
// (symbolic link, junction, mount point). Other reparse points (cloud
// placeholders, deduplicated files, app execution aliases) are the files or
// directories they are.
bool IsLink(std::uint32_t attrs, std::uint32_t tag);

// Content held in a remote store: opening or reading it may fetch it over
// the network (offline files, cloud placeholders).
bool IsRemoteContent(std::uint32_t attrs);

// Whether the size walk enters a listed entry: a directory that is no link
// and whose content is local. Everything else adds its listed size.
bool WalkEnters(std::uint32_t attrs, std::uint32_t tag);

// Whether the child count takes a listed entry for a directory.
bool CountsAsDirectory(std::uint32_t attrs, std::uint32_t tag);

// Whether a status the system refused with this error is taken from the
// entry's listing in its directory instead: a file locked by the system
// (pagefile.sys), one pending deletion, or a reparse point that cannot be
// opened through (an app execution alias).
bool StatFromListing(std::uint32_t error);

// Whether the version query may open an entry with these attributes: a
// regular file (no directory, no device) whose data is local.
bool MayQueryVersion(bool isDir, std::uint32_t attrs);

// What a failed open or read of a file's content stands for: gone (not
// found), locked (another program's share mode or byte-range lock), or
// another failure.
ContentFailure ContentFailureOfCode(std::uint32_t error);

// Whether a file's content may be opened for reading, from the attributes
// of its open handle or its listing: None when it may, else NotRegular for
// a directory or device and NotLocal for data in a remote store.
ContentFailure ContentReadable(std::uint32_t attrs);

// What an absolute path names, by its text alone:
// - PipeOrMailslot: a name in the pipe or mailslot namespace, local
//   (\\.\pipe\, \\?\GLOBALROOT\Device\NamedPipe\) or remote
//   (\\server\pipe\). Opening one connects to its server: never opened, its
//   status comes from the namespace's listing.
// - Device: a device itself (\\.\NUL, \\.\COM1, \\.\C:, \\.\PhysicalDrive0,
//   \\?\GLOBALROOT\Device\X): nothing below it is named. Never opened.
// - File: everything else, drive paths, UNC shares and volumes, and
//   names below a device (\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy1\x),
//   which are files on that device's file system; what such an open
//   reaches is checked by its file type after the open.
// The system itself maps reserved names (NUL, COM1) into the device
// namespace when it makes a path absolute, so this is asked of the
// absolute form. For PipeOrMailslot, nameStart (when given) gets the
// offset of the name inside its namespace (the part a listing shows).
enum class PathKind { File, PipeOrMailslot, Device };
PathKind KindOfPath(std::u16string_view path, std::size_t* nameStart = nullptr);

// Whether an entry's status may be taken from a listing of its directory
// (FindFirstFileExW on its own name): not for a drive root (C:\ listed as
// C: names the drive's working folder), a device or pipe path, or a name
// that would be a pattern. The \\?\ prefix is no pattern.
bool MayListEntry(std::u16string_view path);

// Whether a path's last component has no extension, so that the library
// loader behind the version service would look for name.dll instead.
bool LacksExtension(std::u16string_view path);

}  // namespace os::winfs
