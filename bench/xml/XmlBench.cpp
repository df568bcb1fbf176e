// Parse and write throughput of the library's XML code against pugixml and
// tinyxml2, on a small settings file and a generated document of about 1 MB.
// pugixml and tinyxml2 take a copy of the text they parse; ours reads it in
// place. Writing starts from a tree read once and produces indented text in
// a string.
// After the table, one line per document and operation gives MB/s of each
// and the ratios ours/pugixml and ours/tinyxml2 (above 1: ours is faster),
// each from the best of the repetitions (--benchmark_repetitions=N), then the
// memory each parsed document holds (heap bytes in use while it lives, the
// parser's copy of the text included).
#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <tinyxml2.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xml/XmlDocument.h"

namespace {

const char kSettings[] =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
    "<root>\n"
    "  <filecontent>\n"
    "    <proxy module_auth_port=\"5100\" host=\"127.0.0.1\" retry=\"3\"/>\n"
    "    <log level=\"2\" path=\"/var/log/zq\" size=\"102400\"/>\n"
    "    <module id=\"17\" name=\"watch\" enabled=\"1\"/>\n"
    "    <module id=\"18\" name=\"update\" enabled=\"0\"/>\n"
    "    <note>Settings of the client &amp; its modules</note>\n"
    "  </filecontent>\n"
    "</root>";

// Many elements and attributes, some text with entities, some nesting.
std::string LargeDocument() {
    std::string text = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<catalog>\n";
    char line[512];
    for (int i = 0; text.size() < 1000000; ++i) {
        std::snprintf(line, sizeof line,
                      "  <item id=\"%d\" name=\"item-%d\" price=\"%d.%02d\" stock=\"%d\" flags=\"a&amp;b\">\n"
                      "    <desc>Item %d of the catalogue &lt;sample&gt;, kept for tests</desc>\n"
                      "    <tags><tag v=\"red\"/><tag v=\"blue\"/><tag v=\"n%d\"/></tags>\n"
                      "    <!-- revision %d -->\n"
                      "  </item>\n",
                      i, i, i % 1000, i % 100, i * 7 % 500, i, i % 13, i % 5);
        text += line;
    }
    text += "</catalog>";
    return text;
}

struct Corpus {
    std::string name;
    std::string text;
};

const std::vector<Corpus>& Documents() {
    static const std::vector<Corpus> docs = {{"settings", kSettings}, {"large", LargeDocument()}};
    return docs;
}

// Heap bytes that one document made by `parse` holds while it lives. Many
// are kept at once, so that what the allocator keeps aside in its caches
// does not count.
template <class Parse>
double HeldKiB(size_t textSize, Parse parse) {
    const size_t count = 1 + (4u << 20) / textSize;
    std::vector<decltype(parse())> docs;
    docs.reserve(count);
    const size_t before = mallinfo2().uordblks;
    for (size_t i = 0; i < count; ++i) docs.push_back(parse());
    const size_t after = mallinfo2().uordblks;
    return static_cast<double>(after - before) / static_cast<double>(count) / 1024.0;
}

// One parser: a fresh document per iteration, from its own copy of the text.
template <class Doc, class Load>
void Parse(benchmark::State& state, const std::string& text, Load load) {
    state.counters["held_KiB"] = HeldKiB(text.size(), [&] {
        auto doc = std::make_unique<Doc>();
        load(*doc, text);
        return doc;
    });
    for (auto _ : state) {
        Doc doc;
        if (!load(doc, text)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ParseZq(benchmark::State& state, const std::string& text) {
    Parse<zq::XmlDocument>(state, text, [](zq::XmlDocument& doc, const std::string& t) {
        return doc.LoadFromMemory(t.data(), t.size()) == 0;
    });
}

void ParsePugi(benchmark::State& state, const std::string& text) {
    Parse<pugi::xml_document>(state, text, [](pugi::xml_document& doc, const std::string& t) {
        return static_cast<bool>(doc.load_buffer(t.data(), t.size()));
    });
}

void ParseTiny(benchmark::State& state, const std::string& text) {
    Parse<tinyxml2::XMLDocument>(state, text, [](tinyxml2::XMLDocument& doc, const std::string& t) {
        return doc.Parse(t.data(), t.size()) == tinyxml2::XML_SUCCESS;
    });
}

void WriteZq(benchmark::State& state, const std::string& text) {
    zq::XmlDocument doc;
    doc.LoadFromMemory(text.data(), text.size());
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        doc.SaveToString(out);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

void WritePugi(benchmark::State& state, const std::string& text) {
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size());
    size_t bytes = 0;
    for (auto _ : state) {
        StringWriter writer;
        doc.save(writer, "   ");
        bytes = writer.out.size();
        benchmark::DoNotOptimize(writer.out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void WriteTiny(benchmark::State& state, const std::string& text) {
    tinyxml2::XMLDocument doc;
    doc.Parse(text.data(), text.size());
    size_t bytes = 0;
    for (auto _ : state) {
        tinyxml2::XMLPrinter printer;
        doc.Print(&printer);
        std::string out(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The console table, then the MB/s of each library and our ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const auto it = run.counters.find("bytes_per_second");
            // Best of the repetitions: other work on the machine only slows a run down.
            if (it != run.counters.end()) {
                double& best = m_rates[run.run_name.str()];
                best = std::max(best, it->second.value / 1e6);
            }
            const auto held = run.counters.find("held_KiB");
            if (held != run.counters.end()) m_held[run.run_name.str()] = held->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-8s %-9s %10s %10s %10s %12s %12s\n", "op", "document", "zq MB/s", "pugi MB/s", "tiny MB/s",
                    "zq/pugixml", "zq/tinyxml2");
        for (const char* op : {"Parse", "Write"}) {
            for (const Corpus& doc : Documents()) {
                const std::string base = std::string(op) + "/" + doc.name + "/";
                const double zq = m_rates[base + "zq"];
                const double pugi = m_rates[base + "pugixml"];
                const double tiny = m_rates[base + "tinyxml2"];
                std::printf("%-8s %-9s %10.1f %10.1f %10.1f %12.2f %12.2f\n", op, doc.name.c_str(), zq, pugi, tiny,
                            pugi > 0 ? zq / pugi : 0.0, tiny > 0 ? zq / tiny : 0.0);
            }
        }
        std::printf("\n%-8s %-9s %10s %10s %10s %12s\n", "held", "document", "text KiB", "zq KiB", "pugi KiB",
                    "tiny KiB");
        for (const Corpus& doc : Documents()) {
            const std::string base = "Parse/" + doc.name + "/";
            std::printf("%-8s %-9s %10.1f %10.1f %10.1f %12.1f\n", "Parse", doc.name.c_str(),
                        static_cast<double>(doc.text.size()) / 1024.0, m_held[base + "zq"],
                        m_held[base + "pugixml"], m_held[base + "tinyxml2"]);
        }
    }

private:
    std::map<std::string, double> m_rates;
    std::map<std::string, double> m_held;
};

}  // namespace

int main(int argc, char** argv) {
    // glibc moves its mmap and trim thresholds as a process frees large
    // blocks, so one library's frees would change the page faults of the next
    // one measured. Pinned, every library runs on the same allocator.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    using Fn = void (*)(benchmark::State&, const std::string&);
    const std::pair<const char*, Fn> parsers[] = {{"zq", ParseZq}, {"pugixml", ParsePugi}, {"tinyxml2", ParseTiny}};
    const std::pair<const char*, Fn> writers[] = {{"zq", WriteZq}, {"pugixml", WritePugi}, {"tinyxml2", WriteTiny}};
    for (const Corpus& doc : Documents()) {
        for (const auto& [lib, fn] : parsers) benchmark::RegisterBenchmark(("Parse/" + doc.name + "/" + lib).c_str(), fn, doc.text);
    }
    for (const Corpus& doc : Documents()) {
        for (const auto& [lib, fn] : writers) benchmark::RegisterBenchmark(("Write/" + doc.name + "/" + lib).c_str(), fn, doc.text);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
