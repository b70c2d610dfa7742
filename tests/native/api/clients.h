#pragma once

// Service clients for the tests, against the development service or an in-process server.

#include "net/vorn.h"
#include "platform/memory/secret_store_memory.h"

#include <boost/url/parse.hpp>

#include <memory>
#include <string>

inline std::shared_ptr<ApiClient> make_test_client(std::string const& base_url, std::string const& ca_pem, std::shared_ptr<SecretStore> store,
    std::chrono::milliseconds sign_out_timeout = limits::sign_out_timeout)
{
    ApiClientOptions options;
    options.http.root_certificates = ca_pem;
    options.sign_out_timeout = sign_out_timeout;
    return ApiClient::create(boost::urls::url(boost::urls::parse_uri(base_url).value()), std::move(store), options).value();
}
