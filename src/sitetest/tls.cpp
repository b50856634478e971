#include "sitetest/tls.h"

#include <poll.h>
#include <pthread.h>
#include <csignal>

#include <cerrno>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "net/address.h"
#include "net/deadline.h"
#include "net/socket.h"
#include "net/tcp_connect.h"

namespace sitekit::sitetest {
namespace {

// A certificate name can hold anything; the line shows at most this much.
constexpr std::size_t maxNameBytes = 128;

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// The name's common name, or the whole name in RFC 2253 form when it has
// none; cut and made terminal-safe.
std::string nameText(const X509_NAME* name) {
  if (name == nullptr) return "";
  std::string text;
  int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (i >= 0) {
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
    if (n >= 0) text.assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
  } else if (std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem())); bio) {
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    if (len > 0) text.assign(data, static_cast<std::size_t>(len));
  }
  return terminalSafe(utf8Prefix(text, maxNameBytes));
}

// Errors that mean the chain does not lead to a trusted root.
bool isTrustError(int err) {
  switch (err) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return true;
    default:
      return false;
  }
}

// What the verification callback saw: the first error, and the first error
// of trust with the issuer of the certificate it stopped at.
struct VerifyNotes {
  int firstError = X509_V_OK;
  int trustError = X509_V_OK;
  std::string untrustedIssuer;
};

// Records errors and lets the handshake go on, so that the certificates can
// be judged (and named) afterwards; nothing but a close_notify is ever sent.
int noteVerifyError(int ok, X509_STORE_CTX* store) {
  if (ok == 1) return 1;
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* notes = ssl ? static_cast<VerifyNotes*>(SSL_get_app_data(ssl)) : nullptr;
  if (notes == nullptr) return 0;
  int err = X509_STORE_CTX_get_error(store);
  if (notes->firstError == X509_V_OK) notes->firstError = err;
  if (isTrustError(err) && notes->trustError == X509_V_OK) {
    notes->trustError = err;
    X509* at = X509_STORE_CTX_get_current_cert(store);
    notes->untrustedIssuer = at ? nameText(X509_get_issuer_name(at)) : "";
  }
  return 1;
}

// The library's reason for the last failure, short ("wrong version number").
std::string sslReason() {
  unsigned long e = 0;
  unsigned long last = 0;
  while ((e = ERR_get_error()) != 0) last = e;
  const char* r = last ? ERR_reason_error_string(last) : nullptr;
  return r ? r : "unknown error";
}

// Runs the handshake on the connected, non-blocking fd until it ends or the
// deadline passes; the failure's text.
Status handshake(SSL* ssl, int fd, net::Deadline deadline) {
  for (;;) {
    ERR_clear_error();
    errno = 0;
    int r = SSL_connect(ssl);
    if (r == 1) return {};
    int e = SSL_get_error(ssl, r);
    short events = 0;
    if (e == SSL_ERROR_WANT_READ) events = POLLIN;
    if (e == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0) {
      if (e == SSL_ERROR_SSL) return Error(sslReason());
      if (e == SSL_ERROR_SYSCALL && errno != 0) return Error(net::errnoText(errno));
      return makeError("connection closed");
    }
    auto ready = net::waitUntil(fd, events, deadline);
    if (!ready) return ready.error();
    if (!*ready) return makeError("timed out");
  }
}

// While it lives, a write to a connection the server has closed fails with
// EPIPE instead of ending the process; a SIGPIPE raised meanwhile is taken
// before the signal is unblocked.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoSigpipe() {
    sigset_t pending;
    int sig = 0;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) sigwait(&pipe_, &sig);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
};

std::unique_ptr<SSL_CTX, CtxFree> clientContext() {
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return ctx;
  // Read now, as the account the run continues as: root was given up before
  // any check runs.
  if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) LOG_WARN("TLS: no default trust store");
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, noteVerifyError);
  return ctx;
}

// probeTLS with a context made before (null when it could not be made).
TLSPeer probeWith(SSL_CTX* ctx, const std::string& host, const std::string& ip, std::uint16_t port,
                  std::chrono::milliseconds limit) {
  TLSPeer peer;
  peer.address = net::joinHostPort(ip, port);
  const net::Deadline deadline = std::chrono::steady_clock::now() + limit;
  LOG_INFO("TLS handshake with {} for {}", peer.address, terminalSafe(host));
  auto fail = [&](const std::string& why) {
    peer.problem = fmt::format("TLS handshake with {} failed: {}", peer.address, why);
    LOG_ERROR("{}", peer.problem);
    return peer;
  };
  auto conn = net::connectTCPv4(ip, port, limit);
  if (!conn) {
    LOG_ERROR("{}", conn.error().text());
    return fail("cannot connect");
  }
  NoSigpipe noSigpipe;
  std::unique_ptr<SSL, SslFree> ssl(ctx ? SSL_new(ctx) : nullptr);
  if (!ssl) return fail(sslReason());
  VerifyNotes notes;
  SSL_set_app_data(ssl.get(), &notes);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1 ||
      SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1 ||
      SSL_set_fd(ssl.get(), conn->get()) != 1) {
    return fail(sslReason());
  }
  if (Status st = handshake(ssl.get(), conn->get(), deadline); !st) {
    return fail(terminalSafe(st.error().text()));
  }
  X509* leaf = SSL_get0_peer_certificate(ssl.get());
  peer.subject = leaf ? nameText(X509_get_subject_name(leaf)) : "";
  peer.issuer = leaf ? nameText(X509_get_issuer_name(leaf)) : "";
  long verified = SSL_get_verify_result(ssl.get());
  if (verified != X509_V_OK) {
    int err = notes.firstError != X509_V_OK ? notes.firstError : static_cast<int>(verified);
    peer.verifyError = X509_verify_cert_error_string(err);
  }
  if (leaf == nullptr) {
    peer.problem = fmt::format("{} sent no certificate", peer.address);
  } else if (notes.trustError != X509_V_OK) {
    peer.issuer = notes.untrustedIssuer;
    peer.verifyError = X509_verify_cert_error_string(notes.trustError);
    peer.problem =
        fmt::format("certificate issued by \"{}\" is not trusted: TLS is intercepted", peer.issuer);
  } else if (notes.firstError == X509_V_ERR_HOSTNAME_MISMATCH) {
    peer.problem = fmt::format("certificate of {} is for \"{}\", not \"{}\"", peer.address,
                               peer.subject, terminalSafe(host));
  } else if (verified != X509_V_OK) {
    peer.problem =
        fmt::format("certificate of {} is not valid: {}", peer.address, peer.verifyError);
  }
  // A polite close; its outcome does not matter.
  ERR_clear_error();
  (void)SSL_shutdown(ssl.get());
  ERR_clear_error();
  if (peer.problem.empty()) {
    LOG_INFO("TLS with {}: certificate for \"{}\" verified", peer.address, peer.subject);
  } else {
    LOG_ERROR("{} ({})", peer.problem, peer.verifyError);
  }
  return peer;
}

}  // namespace

TLSPeer probeTLS(const std::string& host, const std::string& ip, std::uint16_t port,
                 std::chrono::milliseconds limit) {
  return probeWith(clientContext().get(), host, ip, port, limit);
}

Finding testTLS(const std::string& host, const std::vector<std::string>& ips, std::uint16_t port) {
  Finding f;
  // One context, so the trust store is read once for every address.
  auto ctx = clientContext();
  for (const std::string& ip : ips) {
    TLSPeer p = probeWith(ctx.get(), host, ip, port, tlsHandshakeTimeout);
    if (!p.problem.empty() && f.verdict == Verdict::ok) {
      f.verdict = Verdict::fail;
      f.reason = p.problem;
    }
    f.details.push_back(model::TestDetail{{"address", p.address},
                               {"issuer", p.issuer},
                               {"subject", p.subject},
                               {"verify_error", p.verifyError},
                               {"problem", p.problem}});
  }
  return f;
}

}  // namespace sitekit::sitetest
