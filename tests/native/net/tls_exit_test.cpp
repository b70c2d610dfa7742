// The process ending while another thread does TLS work (the HTTP client's thread in a handshake when
// the program exits): with OpenSSL's clean-up at exit left out, the exit never pulls its tables from
// under that thread. Each case runs in a child process of its own, which must end as it asked to.

#include "net/http.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// What the HTTP client's thread does for every new connection: a context with the built-in roots.
void handshake_setup_forever(std::atomic<bool>& started)
{
    std::string_view roots = builtin_root_certificates();
    for (;;) {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        BIO* pem = BIO_new_mem_buf(roots.data(), static_cast<int>(roots.size()));
        STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(pem, nullptr, nullptr, nullptr);
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
        BIO_free(pem);
        SSL_CTX_free(context);
        started = true;
    }
}

// Forks a child that sets OpenSSL up as the program does, starts the TLS work and exits with 0 while
// it runs; answers the child's wait status.
int exit_during_tls_work()
{
    pid_t child = ::fork();
    if (child == 0) {
        keep_tls_through_exit();
        static std::atomic<bool> started { false };
        std::thread([] { handshake_setup_forever(started); }).detach();
        while (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST(TlsExitTest, TheProcessEndsAsAskedWhileAnotherThreadSetsUpTls)
{
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        int status = exit_during_tls_work();
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

} // namespace
