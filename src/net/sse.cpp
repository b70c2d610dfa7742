#include "net/sse.h"

#include "util/json_read.h"

#include "util/utf8.h"

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}

std::vector<SseEvent> SseParser::push_chunk(std::string_view chunk)
{
    std::vector<SseEvent> out;
    if (m_overflowed)
        return out;
    // The bytes held back from earlier chunks hold no LF: the search starts at the new ones, so a
    // long line arriving in many chunks is not scanned again and again.
    auto scan_from = m_unfinished_line.size();
    m_unfinished_line.append(chunk);
    if (m_at_start) {
        // The mark may arrive split over chunks; it is known to be there or not once three bytes are.
        auto held = std::string_view(m_unfinished_line).substr(0, byte_order_mark.size());
        if (!byte_order_mark.starts_with(held))
            m_at_start = false;
        else if (held.size() == byte_order_mark.size()) {
            m_unfinished_line.erase(0, byte_order_mark.size());
            scan_from = 0;
            m_at_start = false;
        }
    }
    // Only whole lines are decoded, so a character split across chunks stays whole.
    std::size_t start = 0;
    for (auto end = m_unfinished_line.find('\n', scan_from); end != std::string::npos; end = m_unfinished_line.find('\n', start)) {
        if (end - start > limits::sse_record_bytes) {
            m_overflowed = true;
            break;
        }
        auto line = utf8::repair(std::string_view(m_unfinished_line).substr(start, end - start));
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        take_line(line, out);
        start = end + 1;
        if (m_overflowed)
            break;
    }
    if (m_overflowed || m_unfinished_line.size() - start > limits::sse_record_bytes) {
        m_overflowed = true;
        m_unfinished_line.clear();
        m_unfinished_line.shrink_to_fit();
        m_data_lines.clear();
        return out;
    }
    m_unfinished_line.erase(0, start);
    return out;
}

void SseParser::take_line(std::string_view line, std::vector<SseEvent>& out)
{
    if (line.empty()) {
        if (!m_data_lines.empty()) {
            SseEvent event { m_event_name.empty() ? "message" : m_event_name, {} };
            for (std::size_t i = 0; i < m_data_lines.size(); ++i) {
                if (i > 0)
                    event.data.push_back('\n');
                event.data += m_data_lines[i];
            }
            out.push_back(std::move(event));
            m_data_lines.clear();
            m_data_bytes = 0;
        }
        m_event_name.clear();
        return;
    }
    if (line.front() == ':')
        return;
    auto colon = line.find(':');
    auto field = line.substr(0, colon);
    std::string_view value;
    if (colon != std::string_view::npos) {
        value = line.substr(colon + 1);
        if (value.starts_with(' '))
            value.remove_prefix(1);
    }
    if (field == "data") {
        // Each data line costs its bytes and the LF that joins it to the next.
        m_data_bytes += value.size() + 1;
        if (m_data_bytes > limits::sse_record_bytes + 1) {
            m_overflowed = true;
            return;
        }
        m_data_lines.emplace_back(value);
    }
    else if (field == "event")
        m_event_name = value;
}

StreamActions stream_actions(std::vector<SseEvent> const& events)
{
    StreamActions actions;
    for (auto const& event : events) {
        if (event.name == "hello") {
            actions.signals.push_back({ { "type", "connected" } });
        } else if (event.name == "messenger") {
            // A record that is not JSON, or nests too deeply to pass on, is skipped without a sign;
            // the connection goes on.
            auto value = parse_json_lenient<nlohmann::ordered_json>(event.data);
            if (!value)
                continue;
            nlohmann::ordered_json signal;
            signal["type"] = "event";
            signal["event"] = std::move(*value);
            actions.signals.push_back(std::move(signal));
        } else if (event.name == "session") {
            actions.session_ended = true;
            break;
        }
    }
    return actions;
}
