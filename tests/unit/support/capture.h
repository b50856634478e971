/*
 * Redirects console output into a temporary file for the object's lifetime, detaching it before
 * the file closes.
 */
#pragma once
// Captures what the program prints on standard output (console::print).
#include <cstdio>
#include <string>

#include "console/output.h"

namespace sitekit::testing {

class StdoutCapture {
 public:
  StdoutCapture() : f_(std::tmpfile()) { console::setOutputFd(fileno(f_)); }
  ~StdoutCapture() {
    console::setOutputFd(-1);
    std::fclose(f_);
  }
  std::string text() const {
    std::string out;
    // Reading to the end leaves the shared file offset where later prints append.
    std::rewind(f_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  std::FILE* f_;
};

}  // namespace sitekit::testing
