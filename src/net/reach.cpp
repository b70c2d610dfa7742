/*
 * Sends a single request to the root of the service's origin with the given limit, and succeeds on
 * any HTTP answer, whatever its status.
 */
#include "net/reach.h"

#include "net/path_guard.h"

boost::asio::awaitable<Result<void>> check_service(ApiClient& client, std::chrono::milliseconds limit)
{
    HttpRequest request;
    request.url = service_url(client.base_url(), "/");
    request.timeout = limit;
    auto answer = co_await client.http_client().send(std::move(request));
    if (!answer)
        co_return std::unexpected(std::move(answer.error()));
    co_return Result<void> {};
}
