// The TLS check against an in-process OpenSSL server on loopback, with a
// certificate authority made at test time and handed over by SSL_CERT_FILE.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "net/fd.h"
#include "sitetest/tls.h"
#include "support/sockets.h"

namespace sitekit::sitetest {
namespace {

using namespace std::chrono_literals;

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key newKey() {
  return Key(EVP_EC_gen("P-256"));
}

// A certificate for key with common name cn, signed by signKey under the
// name of issuer (itself when null); a CA, or a server certificate for dns;
// expired a minute ago when asked.
Cert newCert(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* signKey, bool ca,
             const std::string& dns = "", bool expired = false) {
  static long serial = 1;
  Cert c(X509_new());
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), expired ? -60 : 86400);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(c.get(), key);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer ? issuer : c.get(), c.get(), nullptr, nullptr, 0);
  auto add = [&](int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
    X509_add_ext(c.get(), ext, -1);
    X509_EXTENSION_free(ext);
  };
  add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
  if (!dns.empty()) add(NID_subject_alt_name, "DNS:" + dns);
  X509_sign(c.get(), signKey, EVP_sha256());
  return c;
}

// A certificate authority with its key.
struct Authority {
  Key key = newKey();
  Cert cert;
  explicit Authority(const std::string& cn)
      : cert(newCert(cn, key.get(), nullptr, key.get(), true)) {}
  Cert issue(const std::string& cn, EVP_PKEY* k, const std::string& dns,
             bool expired = false) const {
    return newCert(cn, k, cert.get(), key.get(), false, dns, expired);
  }
};

// What the loopback server does with its one connection.
enum class Serve { tls, garbage, silent };

// A TCP listener on 127.0.0.1 that serves one connection on a thread of its own.
class Server {
 public:
  Server(Serve mode, EVP_PKEY* key = nullptr, X509* leaf = nullptr, std::vector<X509*> chain = {})
      : listener_(testing::testSocket(AF_INET, SOCK_STREAM)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(listener_.get(), 1), 0);
    socklen_t len = sizeof sa;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    if (mode == Serve::tls) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate(ctx_, leaf);
      SSL_CTX_use_PrivateKey(ctx_, key);
      // A chain far above the client's limits must be sent whole.
      SSL_CTX_set_max_cert_list(ctx_, 16L << 20);
      for (X509* c : chain) SSL_CTX_add1_chain_cert(ctx_, c);
    }
    thread_ = std::thread([this, mode] { serveOne(mode); });
  }
  ~Server() {
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  void serveOne(Serve mode) {
    // The client may leave mid-handshake; the server's writes then fail
    // with EPIPE on this thread instead of ending the test binary.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    net::Fd c = testing::acceptConnection(listener_.get());
    if (!c) return;
    if (mode == Serve::garbage) {
      static const char junk[] = "HTTP/1.1 400 Bad Request\r\n\r\nnot a handshake at all";
      (void)::send(c.get(), junk, sizeof junk - 1, testing::sendFlags);
    } else if (mode == Serve::tls) {
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c.get());
      if (SSL_accept(ssl) == 1) (void)SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    // Holds the connection until the client has gone.
    char b[256];
    while (::recv(c.get(), b, sizeof b, 0) > 0) {
    }
  }

  net::Fd listener_;
  std::uint16_t port_ = 0;
  SSL_CTX* ctx_ = nullptr;
  std::thread thread_;
};

constexpr const char* host = "endpoint.example.net";

class TLSTest : public ::testing::Test {
 protected:
  // The trusted authority is written to a file that SSL_CERT_FILE names;
  // SSL_CERT_DIR points nowhere, so the machine's own roots play no part.
  void SetUp() override {
    char path[] = "/tmp/sitekit-tls-ca-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    caFile_ = path;
    FILE* f = ::fdopen(fd, "w");
    PEM_write_X509(f, trusted.cert.get());
    std::fclose(f);
    ::setenv("SSL_CERT_FILE", caFile_.c_str(), 1);
    ::setenv("SSL_CERT_DIR", "/nonexistent", 1);
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    std::remove(caFile_.c_str());
  }

  Authority trusted{"Lab Root CA"};
  Key serverKey = newKey();
  std::string caFile_;
};

TEST_F(TLSTest, JudgesTheCertificateTheServerShows) {
  Authority firewall("Store Firewall CA");
  Authority hostile("Evil\x1b]0;owned\x07 CA");
  struct Case {
    const char* what;
    const Authority& ca;
    std::string name;
    std::string problem;  // with PORT for the server's port
    std::string issuer;
    bool expired = false;
  };
  const Case cases[] = {
      {"trusted, right name", trusted, host, "", "Lab Root CA"},
      {"wildcard", trusted, "*.example.net", "", "Lab Root CA"},
      {"intercepted", firewall, host,
       "certificate issued by \"Store Firewall CA\" is not trusted: TLS is intercepted",
       "Store Firewall CA"},
      {"issuer text neutralised", hostile, host,
       "certificate issued by \"Evil\\x1b]0;owned\\x07 CA\" is not trusted: TLS is intercepted",
       "Evil\\x1b]0;owned\\x07 CA"},
      {"another name", trusted, "other.example.org",
       "certificate of 127.0.0.1:PORT is for \"srv\", not \"endpoint.example.net\"", "Lab Root CA"},
      {"expired", trusted, host,
       "certificate of 127.0.0.1:PORT is not valid: certificate has expired", "Lab Root CA", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cert leaf = c.ca.issue("srv", serverKey.get(), c.name, c.expired);
    Server srv(Serve::tls, serverKey.get(), leaf.get());
    TLSPeer p = probeTLS(host, "127.0.0.1", srv.port(), 3s);
    std::string want = c.problem;
    if (auto at = want.find("PORT"); at != std::string::npos) {
      want.replace(at, 4, std::to_string(srv.port()));
    }
    EXPECT_EQ(p.problem, want);
    EXPECT_EQ(p.issuer, c.issuer);
    EXPECT_EQ(p.subject, "srv");
    EXPECT_EQ(p.verifyError.empty(), c.problem.empty()) << p.verifyError;
  }
}

TEST_F(TLSTest, InterceptorSendingItsOwnRootIsNamed) {
  // A proxy that sends its self-signed root along with the forged leaf.
  Authority firewall("Store Firewall CA");
  Cert leaf = firewall.issue("endpoint.example.net", serverKey.get(), host);
  Server srv(Serve::tls, serverKey.get(), leaf.get(), {firewall.cert.get()});
  TLSPeer p = probeTLS(host, "127.0.0.1", srv.port(), 3s);
  EXPECT_EQ(p.problem,
            "certificate issued by \"Store Firewall CA\" is not trusted: TLS is intercepted");
  EXPECT_EQ(p.verifyError, "self-signed certificate in certificate chain");
}

TEST_F(TLSTest, HostileServersFailWithinTheLimit) {
  // A chain of hundreds of authorities, each signing the next, the last the
  // leaf: far more than any server sends.
  std::vector<Key> keys;
  std::vector<Cert> links;
  for (int i = 0; i < 400; ++i) {
    keys.push_back(newKey());
    X509* up = links.empty() ? nullptr : links.back().get();
    EVP_PKEY* signer = links.empty() ? keys.back().get() : keys[keys.size() - 2].get();
    links.push_back(newCert("link " + std::to_string(i), keys.back().get(), up, signer, true));
  }
  Cert longLeaf =
      newCert("srv", serverKey.get(), links.back().get(), keys.back().get(), false, host);
  std::vector<X509*> longChain;
  for (auto it = links.rbegin(); it != links.rend(); ++it) longChain.push_back(it->get());

  struct Case {
    const char* what;
    Serve mode;
    X509* leaf;
    std::vector<X509*> chain;
    std::string reason;  // after "TLS handshake with 127.0.0.1:PORT failed: "; empty: any
  };
  const Case cases[] = {
      {"garbage", Serve::garbage, nullptr, {}, ""},
      {"never answers", Serve::silent, nullptr, {}, "timed out"},
      {"hundreds of certificates", Serve::tls, longLeaf.get(), longChain, "excessive message size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server srv(c.mode, serverKey.get(), c.leaf, c.chain);
    auto t0 = std::chrono::steady_clock::now();
    TLSPeer p = probeTLS(host, "127.0.0.1", srv.port(), 500ms);
    auto took = std::chrono::steady_clock::now() - t0;
    std::string prefix = "TLS handshake with 127.0.0.1:" + std::to_string(srv.port()) + " failed: ";
    ASSERT_EQ(p.problem.rfind(prefix, 0), 0u) << p.problem;
    if (!c.reason.empty()) {
      EXPECT_EQ(p.problem.substr(prefix.size()), c.reason);
    }
    EXPECT_LT(took, 3s);
  }
}

TEST_F(TLSTest, EveryAddressIsTriedAndTheFirstProblemIsTheReason) {
  Cert good = trusted.issue("srv", serverKey.get(), host);
  Server ok(Serve::tls, serverKey.get(), good.get());
  // A port with nothing listening: bound, never listened on.
  net::Fd holder = testing::testSocket(AF_INET, SOCK_STREAM);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  ::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&sa), &len);
  Finding f = testTLS(host, {"127.0.0.1"}, ok.port());
  EXPECT_EQ(f.verdict, Verdict::ok);
  ASSERT_EQ(f.details.size(), 1u);
  EXPECT_EQ(f.details[0][0], (std::pair<std::string, std::string>{
                                 "address", "127.0.0.1:" + std::to_string(ok.port())}));
  Finding refused = testTLS(host, {"127.0.0.1", "127.0.0.2"}, ntohs(sa.sin_port));
  EXPECT_EQ(refused.verdict, Verdict::fail);
  EXPECT_EQ(refused.details.size(), 2u);
  EXPECT_EQ(refused.reason, "TLS handshake with 127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) +
                                " failed: cannot connect");
}

}  // namespace
}  // namespace sitekit::sitetest
