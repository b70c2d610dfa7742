#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace limits {
// The longest line, and the most data one record may gather, in bytes; a stream that sends more
// is dropped, so the service cannot make the program hold more than that.
constexpr std::size_t sse_record_bytes = 1024 * 1024;
}

// One dispatched record of a server-sent-event stream.
struct SseEvent {
    std::string name; // "message" when the record named none
    std::string data; // the record's data lines joined with LF

    bool operator==(SseEvent const&) const = default;
};

// Splits one connection's body into records, chunk by chunk; a record counts only once its
// empty line has arrived, so whatever is pending when the connection ends is lost. One leading
// byte-order mark is skipped.
class SseParser {
public:
    // Feeds the next chunk of the body and answers the records it completed, in stream order. Once a
    // line or a record's data grows past `limits::sse_record_bytes` the parser is `overflowed`: it
    // answers the records completed before and takes nothing more.
    std::vector<SseEvent> push_chunk(std::string_view chunk);

    // Whether the stream sent a line or a record too long to keep; the connection should be dropped.
    bool overflowed() const { return m_overflowed; }

private:
    void take_line(std::string_view line, std::vector<SseEvent>& out);

    std::string m_unfinished_line;
    std::string m_event_name;
    std::vector<std::string> m_data_lines;
    std::size_t m_data_bytes = 0;
    bool m_at_start = true;
    bool m_overflowed = false;
};

// What the records of one chunk ask of the event stream.
struct StreamActions {
    // The `messenger-signal` payloads to emit, in order: {"type":"connected"} for a greeting,
    // {"type":"event","event":…} for a service event.
    std::vector<nlohmann::ordered_json> signals;
    // A "session" record arrived: the session is over, the connection closes and the
    // records after it are dropped.
    bool session_ended = false;
};

// Decides what the event stream does with the records one chunk completed.
StreamActions stream_actions(std::vector<SseEvent> const& events);
