#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

// One dispatched record of a server-sent-event stream.
struct SseEvent {
    std::string name; // "message" when the record named none
    std::string data; // the record's data lines joined with LF

    bool operator==(SseEvent const&) const = default;
};

// Splits one connection's body into records, chunk by chunk; a record counts only once its
// empty line has arrived, so whatever is pending when the connection ends is lost.
class SseParser {
public:
    // Feeds the next chunk of the body and answers the records it completed, in stream order.
    std::vector<SseEvent> push_chunk(std::string_view chunk);

private:
    void take_line(std::string_view line, std::vector<SseEvent>& out);

    std::string m_unfinished_line;
    std::string m_event_name;
    std::vector<std::string> m_data_lines;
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
