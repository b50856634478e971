#pragma once
// A listing of the process's open file descriptors, written just before the
// process ends normally when SITEKIT_FD_REPORT names a file, so that a test
// can prove from outside that no socket outlived the work that opened it.
// A test hook: built only with SITEKIT_TEST_HOOKS (the test presets), so a
// released binary reads no such variable and writes no file.

namespace sitekit {

// Writes one line per open descriptor, "<number> <kind>" (kind: "socket
// inet dgram", "pipe", "char", "file", ...), to the file that
// SITEKIT_FD_REPORT names; does nothing when it is unset or empty.
void reportOpenDescriptors();

}  // namespace sitekit
