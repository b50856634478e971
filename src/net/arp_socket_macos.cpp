// macOS: a BPF device (bpf(4)) bound to the interface, in immediate mode,
// with the filter set by BIOCSETF; a read returns bpf_hdr records, walked
// by captureRecords. Only the system calls are here.
#include <fcntl.h>
#include <net/bpf.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fmt/format.h>

#include "net/arp_socket.h"
#include "net/bpf_records.h"
#include "net/socket.h"

namespace sitekit::net {
namespace {

// The walker's own layout against the system's headers.
static_assert(sizeof(bpf_hdr) == bpf::kHeaderLength);
static_assert(offsetof(bpf_hdr, bh_caplen) == bpf::kCapLenOffset);
static_assert(offsetof(bpf_hdr, bh_datalen) == bpf::kDataLenOffset);
static_assert(offsetof(bpf_hdr, bh_hdrlen) == bpf::kHdrLenOffset);
static_assert(BPF_WORDALIGN(1) == bpf::kAlignment);
static_assert(sizeof(bpf_insn) == sizeof(FilterInsn));

constexpr int kDevices = 256;            // /dev/bpf0 .. /dev/bpf255
constexpr unsigned kBufferSize = 32768;  // asked for; the kernel may give less

Result<Fd> openFreeDevice() {
  int lastErr = ENOENT;
  for (int i = 0; i < kDevices; ++i) {
    std::string path = fmt::format("/dev/bpf{}", i);
    Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    if (fd) return fd;
    lastErr = errno;
    if (lastErr != EBUSY) break;
  }
  return makeError("no BPF device: {}", errnoText(lastErr));
}

}  // namespace

Result<ArpDevice> openArpDevice(ArpFilter which) {
  ArpDevice dev;
  auto fd = openFreeDevice();
  if (!fd) return makeError("BPF: {}", fd.error().text());
  dev.fd = std::move(*fd);
  auto fail = [](const char* what) { return makeError("BPF: {}: {}", what, errnoText(errno)); };
  // The buffer's size is set before the interface (bpf(4)).
  unsigned size = kBufferSize;
  if (::ioctl(dev.fd.get(), BIOCSBLEN, &size) != 0) return fail("BIOCSBLEN");
  std::vector<FilterInsn> prog = arpFilterProgram(which);
  std::vector<bpf_insn> code;
  code.reserve(prog.size());
  for (const auto& i : prog) code.push_back(bpf_insn{i.code, i.jt, i.jf, i.k});
  bpf_program bp{static_cast<u_int>(code.size()), code.data()};
  if (::ioctl(dev.fd.get(), BIOCSETF, &bp) != 0) return fail("BIOCSETF");
  return dev;
}

Status bindArpDevice(ArpDevice& dev, const std::string& ifName) {
  dev.ifIndex = static_cast<int>(::if_nametoindex(ifName.c_str()));
  if (dev.ifIndex == 0) return makeError("BPF on {}: {}", ifName, errnoText(errno));
  auto mac = interfaceMac(ifName);
  if (!mac) return makeError("BPF on {}: {}", ifName, mac.error().text());
  dev.mac = *mac;
  auto fail = [&](const char* what) {
    return makeError("BPF on {}: {}: {}", ifName, what, errnoText(errno));
  };
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, ifName.c_str(), sizeof ifr.ifr_name - 1);
  if (::ioctl(dev.fd.get(), BIOCSETIF, &ifr) != 0) return fail("BIOCSETIF");
  unsigned on = 1;
  unsigned off = 0;
  if (::ioctl(dev.fd.get(), BIOCIMMEDIATE, &on) != 0) return fail("BIOCIMMEDIATE");
  if (::ioctl(dev.fd.get(), BIOCSHDRCMPLT, &on) != 0) return fail("BIOCSHDRCMPLT");
  if (::ioctl(dev.fd.get(), BIOCSSEESENT, &off) != 0) return fail("BIOCSSEESENT");
  unsigned size = 0;
  if (::ioctl(dev.fd.get(), BIOCGBLEN, &size) != 0) return fail("BIOCGBLEN");
  dev.readSize = size;
  if (::ioctl(dev.fd.get(), BIOCFLUSH) != 0) return fail("BIOCFLUSH");
  return Status::success();
}

Status writeArpFrame(const ArpDevice& dev, std::span<const std::uint8_t> frame) {
  for (;;) {
    if (::write(dev.fd.get(), frame.data(), frame.size()) >= 0) return Status::success();
    if (errno != EINTR) return Error(errnoText(errno));
  }
}

Result<std::vector<std::vector<std::uint8_t>>> readArpFrames(const ArpDevice& dev) {
  std::vector<std::uint8_t> buf(dev.readSize);
  ssize_t n = -1;
  do {
    n = ::read(dev.fd.get(), buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  std::vector<std::vector<std::uint8_t>> frames;
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return frames;
    return Error(errnoText(errno));
  }
  for (auto rec : bpf::captureRecords(std::span(buf.data(), static_cast<std::size_t>(n)))) {
    frames.emplace_back(rec.begin(), rec.end());
  }
  return frames;
}

}  // namespace sitekit::net
