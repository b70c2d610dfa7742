// The link rules of open_link: parsed as the URL Standard says, http and https only. Every case is
// also given to Node's URL, which implements the standard, and the two must agree.

#include "commands/web_link.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

namespace {

std::vector<std::string> const corpus = {
    "https://example.com", "HTTPS://Example.COM/Path?Q=1#F", "http://example.com:80/", "https://example.com:443",
    "https://example.com:8443/x", "http://example.com:0080/", "http://example.com:65535/", "http://example.com:65536/",
    "http://example.com:99999999999999999999/", "http://example.com:8a/", "http://example.com:/", "  https://example.com/a  ",
    "https://exa\tmple.com/\n", "\x01https://example.com/\x02", "http:example.com", "http:/example.com",
    "http:\\\\example.com\\a\\b", "https:///example.com", "http://user:pass@example.com/", "http://user@example.com",
    "http://:pass@example.com", "http://:@example.com", "http://user:@example.com", "http://us er:p@ss@example.com",
    "http://a@b@example.com", "http://a:b@c:d@example.com", "http://user@/", "http://@example.com", "http://us;er=x[y]|z@example.com",
    "http://example.com/a b", "http://example.com/a\"b<c>d`e{f}g^h|i", "http://example.com/~!$&'()*+,;=:@",
    "http://example.com/?q=a b\"'<>`{}|\\^", "http://example.com/#a b\"<>`{}#", "http://example.com/\xc3\xa9?\xc3\xa9#\xc3\xa9",
    "http://example.com/%zz/%2e%2E/./../b/..", "http://example.com/a/b/../../..", "http://example.com/a/%2e",
    "http://example.com/a/.%2E/c", "http://example.com/a/%2e%2e", "http://example.com/..a/...", "http://example.com/a/./",
    "http://example.com?", "http://example.com#", "http://example.com/?#", "http://example.com??a?b", "http://EXAMPLE.com./",
    "http://ex%41mple.com/", "http://ex%zzample.com/", "http://ex%2Fample.com/", "http://exa mple.com/", "http://exa<mple.com/",
    "http://exa_mple.com/", "http://exa*mple.com/", "http://a..b/", "http://127.1/", "http://0x7f.0.0.1/", "http://0177.0.0.1/",
    "http://4294967295/", "http://4294967296/", "http://1.2.3.4.5/", "http://1.2.3.256/", "http://1.2.3.4./", "http://1.2.3.4../",
    "http://0x/", "http://foo.0x/", "http://foo.09/", "http://foo.1/", "http://1.foo/", "http://0x100000000/", "http://08/",
    "http://[::1]/", "http://[::1]:80/", "http://[0:0:0:0:0:0:0:1]/", "http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:0:2:0:0:3]/",
    "http://[::ffff:192.168.0.1]/", "http://[::1.2.3]/", "http://[::1.2.3.04]/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[1:2:3:4:5:6:7]/",
    "http://[ABCD::EF]/", "http://[::1/", "http://[::1]x/", "http://[1::2::3]/", "http://[g::1]/", "http://[]/",
    "http://b\xc3\xbc" "cher.example/", "http://B\xc3\x9c" "CHER.example/", "http://xn--bcher-kva.example/", "http://xn--zz.example/",
    "http://m\xc3\xbcnchen.de/stra\xc3\x9f" "e", "http://\xe4\xbe\x8b\xe3\x81\x88.\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88/",
    "http://a\xe2\x80\x8d" "b.com/", "http://-example-.com/", "http://ab--cd.com/", "http://a.b.c.d.e.f.g.h/",
    "https://example.com/\x01x", "https://example.com/a%00b", "https://example.com/\x7f", "https://example.com/\xc2\xa0",
    "https://example.com\\..\\evil", "https://example.com/a\\b?c\\d#e\\f", "mailto:someone@example.com", "ftp://example.com/",
    "javascript:alert(1)", "JavaScript://example.com/%0Aalert(1)", "file:///etc/passwd", "data:text/html,hi", "ws://example.com",
    "httpx://example.com", "http+s://example.com", "not a url", "", "example.com", "//example.com", "/relative", "http://",
    "https://", "http:", "http:?", "http://?", "http://#", "http:/\\/\\example.com", "1http://example.com",
};

// What Node's URL makes of each text: the serialisation when it parses as http or https, else null.
std::vector<nlohmann::json> node_answers(std::vector<std::string> const& inputs)
{
    TempDir dir;
    auto file = dir.path() / "inputs.json";
    std::ofstream(file) << nlohmann::json(inputs).dump();
    std::string command = std::string(VORN_NODE)
        + " -e 'const inputs = JSON.parse(require(\"fs\").readFileSync(process.argv.at(-1), \"utf8\"));"
          "process.stdout.write(JSON.stringify(inputs.map((t) => { try { const u = new URL(t);"
          " return u.protocol === \"http:\" || u.protocol === \"https:\" ? u.href : null; } catch { return null; } })));' "
        + file.string();
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        ::pclose(pipe);
    }
    auto parsed = nlohmann::json::parse(output, nullptr, false);
    if (!parsed.is_array() || parsed.size() != inputs.size())
        return {};
    return parsed.get<std::vector<nlohmann::json>>();
}

} // namespace

TEST(WebLinkTest, AgreesWithNodesUrl)
{
    auto expected = node_answers(corpus);
    ASSERT_EQ(expected.size(), corpus.size()) << "node could not be run: " << VORN_NODE;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE(nlohmann::json(corpus[i]).dump());
        auto ours = web_link(corpus[i]);
        if (expected[i].is_null())
            EXPECT_FALSE(ours.has_value()) << *ours;
        else
            EXPECT_EQ(ours.value_or("(refused)"), expected[i].get<std::string>());
    }
}

TEST(WebLinkTest, SerialisedFormIsOneSafeArgument)
{
    struct Row {
        char const* text;
        char const* link; // null: refused
    };
    Row const rows[] = {
        { "HTTPS://EXAMPLE.COM", "https://example.com/" },
        { "https://example.com:443/a b", "https://example.com/a%20b" },
        { "http://127.1", "http://127.0.0.1/" },
        { "https://example.com/\"; rm -rf ~; \"", "https://example.com/%22;%20rm%20-rf%20~;%20%22" },
        { "https://example.com/$(touch x)`id`", "https://example.com/$(touch%20x)%60id%60" },
        { " -https://example.com", nullptr },
        { "--help", nullptr },
        { "mailto:a@b.c", nullptr },
        { "javascript:alert(1)", nullptr },
        { "file:///etc/passwd", nullptr },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.text);
        auto link = web_link(row.text);
        if (row.link)
            EXPECT_EQ(link.value_or("(refused)"), row.link);
        else
            EXPECT_FALSE(link.has_value());
    }
}
