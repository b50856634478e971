// The listener over real sockets, in two network namespaces of its own: the
// listener's (d) and the peers' (p), joined by veth links. Real clients say
// hello and goodbye where one exists (python3-zeroconf, wsdd); a few lines
// of Python send the SSDP NOTIFYs and the ONVIF Hello and Bye.
#include "discover/announcements.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "discover/search_interface.h"
#include "support/log_capture.h"
#include "support/netns.h"

namespace sitekit::discover {
namespace {

using Clock = std::chrono::steady_clock;
using sitekit::testing::LogCapture;
using sitekit::testing::Netns;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kWsdd = "/usr/sbin/wsdd";

// Sends, from address src (of p's link to d), what argv[2..] name:
// "announce": three SSDP alives (the description served on src), an
// ONVIF Hello, two byebyes and a Bye; "hang": an alive whose LOCATION
// accepts connections and never answers; "to=<address>": unicast to that
// address instead of the groups. Then stays 3 s (the description is
// fetched meanwhile).
constexpr const char* kPeer = R"PY(
import http.server, socket, sys, threading, time
src = sys.argv[1]
to = next((a[3:] for a in sys.argv if a.startswith("to=")), "239.255.255.250")
def send(port, text):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((src, 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(src))
    s.sendto(text.replace("\n", "\r\n").encode(), (to, port))
    s.close()
def notify(nts, location):
    send(1900, f"NOTIFY * HTTP/1.1\nHOST: 239.255.255.250:1900\nCACHE-CONTROL: max-age=1800\n"
               f"LOCATION: {location}\nNT: upnp:rootdevice\nNTS: {nts}\n"
               f"USN: uuid:0a11ce00-0000-1000-8000-000000000001::upnp:rootdevice\n\n")
def wsd(element, children):
    send(3702, '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
         'xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
         'xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" '
         'xmlns:dn="http://www.onvif.org/ver10/network/wsdl"><s:Body>'
         f'<d:{element}><a:EndpointReference><a:Address>urn:uuid:0a11ce00-0000-1000-8000-00000000cafe'
         f'</a:Address></a:EndpointReference>{children}</d:{element}></s:Body></s:Envelope>')
class Desc(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = (b'<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>'
                b'<manufacturer>Acme</manufacturer><serialNumber>SN-9</serialNumber></device></root>')
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
if "announce" in sys.argv:
    srv = http.server.HTTPServer((src, 0), Desc)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    for _ in range(3):
        notify("ssdp:alive", f"http://{src}:{srv.server_address[1]}/desc.xml")
        time.sleep(0.1)
    wsd("Hello", "<d:Types>dn:NetworkVideoTransmitter</d:Types>"
                 f"<d:XAddrs>http://{src}/onvif/device_service</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion>")
    notify("ssdp:byebye", "")
    notify("ssdp:byebye", "")
    wsd("Bye", "")
if "hang" in sys.argv:
    silent = socket.socket()
    silent.bind((src, 8098))
    silent.listen(4)
    notify("ssdp:alive", f"http://{src}:8098/d.xml")
time.sleep(3)
)PY";

// Registers an AXIS camera's service, keeps it 1 s, and unregisters it
// (RFC 6762 goodbye: every record again with TTL 0).
constexpr const char* kZeroconf = R"PY(
import socket, sys, time
from zeroconf import IPVersion, ServiceInfo, Zeroconf
z = Zeroconf(interfaces=[sys.argv[1]], ip_version=IPVersion.V4Only)
info = ServiceInfo("_axis-video._tcp.local.", "Gate._axis-video._tcp.local.",
                   addresses=[socket.inet_aton(sys.argv[1])], port=80,
                   properties={"macaddress": "00408c1b2c3d"}, server="gate.local.")
z.register_service(info)
time.sleep(1)
z.unregister_service(info)
z.close()
)PY";

// Starts argv inside ns; its pid.
pid_t spawn(const Netns& ns, std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  ns.thread([&] {
    pid = ::fork();
    if (pid == 0) {
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }).join();
  return pid;
}

int waitExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What heard was called with, in order.
class Heard {
 public:
  void operator()(Announcement a) {
    std::lock_guard lock(mu_);
    std::string line = fmt::format("{} {} {}", a.method,
                                   a.kind == Announcement::Kind::hello ? "hello" : "goodbye", a.ip);
    if (a.device) line += " " + a.device->describe();
    if (!a.identity.empty()) line += " " + a.identity;
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  int count(const std::string& prefix) {
    std::lock_guard lock(mu_);
    return countLocked(prefix);
  }
  bool waitFor(const std::string& prefix, int n, milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return countLocked(prefix) >= n; });
  }

 private:
  int countLocked(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : lines_) n += l.starts_with(prefix) ? 1 : 0;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

TEST(AnnouncementListener, HearsRealPeersOncePerBurstAndStopsAtOnce) {
  if (::access(kWsdd, X_OK) != 0 ||
      std::system(fmt::format("{} -c 'import zeroconf' 2>/dev/null", kPython).c_str()) != 0) {
    GTEST_SKIP() << "wsdd or python3-zeroconf is missing (scripts/setup installs them)";
  }
  SITEKIT_NETNS_OR_SKIP(d);
  SITEKIT_NETNS_OR_SKIP(p);
  // v0 is searched; v1 is not (--interface v0).
  ASSERT_TRUE(d.link("v0", p, "v0") && d.link("v1", p, "v1"));
  ASSERT_TRUE(d.ip({"addr", "add", "10.77.1.1/24", "dev", "v0"}) &&
              d.ip({"addr", "add", "10.77.2.1/24", "dev", "v1"}) &&
              p.ip({"addr", "add", "10.77.1.2/24", "dev", "v0"}) &&
              p.ip({"addr", "add", "10.77.1.3/24", "dev", "v0"}) &&
              p.ip({"addr", "add", "10.77.1.4/24", "dev", "v0"}) &&
              p.ip({"addr", "add", "10.77.2.2/24", "dev", "v1"}));

  LogCapture logs;
  Heard heard;
  std::unique_ptr<AnnouncementListener> listener;
  // Opened and started inside d: its tasks, and the fetches they make, live there.
  d.thread([&] {
    SearchScope scope{"v0"};
    listener = std::make_unique<AnnouncementListener>(scope, searchedNetworks(scope), true);
    listener->openSockets();
    Status st = listener->start([&](Announcement a) { heard(std::move(a)); });
    ASSERT_TRUE(st.ok()) << st.error().text();
  }).join();
  ASSERT_TRUE(listener);

  pid_t wsdd = spawn(p, {kWsdd, "-i", "v0", "-4", "-t", "-n", "winpc"});
  pid_t zc = spawn(p, {kPython, "-c", kZeroconf, "10.77.1.2"});
  pid_t peer = spawn(p, {kPython, "-c", kPeer, "10.77.1.3", "announce"});
  // From the link not searched: to the groups (not joined there) and to
  // d's own address on it (the sockets are bound to every address).
  pid_t off = spawn(p, {kPython, "-c", kPeer, "10.77.2.2", "announce"});
  pid_t offUnicast = spawn(p, {kPython, "-c", kPeer, "10.77.2.2", "announce", "to=10.77.2.1"});
  EXPECT_EQ(waitExit(zc), 0);
  EXPECT_EQ(waitExit(peer), 0);
  EXPECT_EQ(waitExit(off), 0);
  EXPECT_EQ(waitExit(offUnicast), 0);
  // wsdd says Bye as it ends, once it has started: its Hello (which names
  // no ONVIF type, so is read as nothing) shows that it has. On a busy
  // machine a SIGTERM before that ends it without a word.
  ASSERT_TRUE(logs.waitFor("WS-Discovery datagram from 10.77.1.2 not read", 1, seconds(20)))
      << logs.text();
  ::kill(wsdd, SIGTERM);
  waitExit(wsdd);
  EXPECT_TRUE(heard.waitFor("onvif goodbye 10.77.1.2", 1, milliseconds(3000))) << logs.text();

  EXPECT_EQ(heard.count("dnssd hello 10.77.1.2 "), 1);
  EXPECT_EQ(heard.count("dnssd goodbye 10.77.1.2 Gate._axis-video._tcp.local."), 1);
  // Three alives, one fetch; two byebyes, one goodbye.
  EXPECT_EQ(heard.count("upnp hello 10.77.1.3 {ip:10.77.1.3 upnpDescDevice:{FriendlyName: "
                        "Manufacturer:Acme ModelName: SerialNumber:SN-9 PresentationURL:}}"),
            1);
  EXPECT_EQ(heard.count("upnp goodbye 10.77.1.3 uuid:0a11ce00-0000-1000-8000-000000000001::upnp:rootdevice"), 1);
  EXPECT_EQ(heard.count("onvif hello 10.77.1.3 "), 1);
  EXPECT_EQ(heard.count("onvif goodbye 10.77.1.3 urn:uuid:0a11ce00-0000-1000-8000-00000000cafe"), 1);
  // wsdd's Hello names no ONVIF type; its Bye names none either, and stands
  // for its sender's address.
  EXPECT_EQ(heard.count("onvif hello 10.77.1.2"), 0);
  EXPECT_EQ(heard.count("onvif goodbye 10.77.1.2"), 1);
  EXPECT_EQ(heard.count("upnp") + heard.count("dnssd") + heard.count("onvif"),
            static_cast<int>(heard.lines().size()));
  for (const auto& l : heard.lines()) EXPECT_EQ(l.find("10.77.2.2"), std::string::npos) << l;
  EXPECT_EQ(logs.count("Dropped SSDP alive from 10.77.1.3: a hello of it was read less than 2 s ago"), 2);
  EXPECT_EQ(logs.count("datagram from 10.77.2.2: arrived on v1 ("), 7);
  EXPECT_GE(logs.count("Dropped upnp goodbye from 10.77.1.3: it said goodbye less than 2 s ago"), 1);

  // A description fetch under way ends with stop, at once.
  pid_t hang = spawn(p, {kPython, "-c", kPeer, "10.77.1.4", "hang"});
  ASSERT_TRUE(logs.waitFor("Fetching the description that 10.77.1.4's alive names", 1));
  std::this_thread::sleep_for(milliseconds(100));
  auto t0 = Clock::now();
  listener->stop();
  auto took = Clock::now() - t0;
  EXPECT_LT(took, milliseconds(150));
  const std::size_t after = heard.lines().size();
  waitExit(hang);
  EXPECT_EQ(heard.lines().size(), after);
  EXPECT_EQ(heard.count("upnp hello 10.77.1.4"), 0);
  listener.reset();  // the sockets close in d
}

}  // namespace
}  // namespace sitekit::discover
