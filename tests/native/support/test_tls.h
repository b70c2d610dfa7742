#pragma once

#include <string>

// A private certificate authority and a server certificate it signed for 127.0.0.1, ::1 and localhost.
struct TestCertificates {
    std::string ca_pem;
    std::string server_certificate_pem;
    std::string server_key_pem;
};

// Makes a new authority and server certificate (P-256 keys, valid for a day).
TestCertificates make_test_certificates();

// One set per test program: making keys costs little but there is no need to repeat it.
TestCertificates const& shared_test_certificates();
