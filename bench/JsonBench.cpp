// Parse and print of a generated 1000-user profile database, beside RapidJSON
// when its headers are installed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "Foundation/TAV_Allocator.h"
#include "Foundation/TAV_JSON.h"
#include "Foundation/TAV_System.h"

#if __has_include(<rapidjson/document.h>)
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
// Defined only when the RapidJSON headers are found. It gates the RapidJSON benchmarks and the
// ratio benchmark.
#define TAV_BENCH_RAPIDJSON 1
#endif

namespace {

// Runs System::Init on construction and System::Destroy on destruction.
struct KernelUp {
    KernelUp() { TAV::System::Init(); }
    ~KernelUp() { TAV::System::Destroy(); }
};

// A profile database as the runtime writes it: users, then tagged records.
std::string MakeProfileDatabase(int users)
{
    TAV::JSON* root = new TAV::JSON(TAV::JSON_Object);
    root->AddItem("Version", TAV::JSON::CreateInt(2));
    root->AddItem("CurrentUser", TAV::JSON::CreateString("user0000"));
    TAV::JSON* tagged = new TAV::JSON(TAV::JSON_Array);
    for (int i = 0; i < users; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "user%04d", i);
        TAV::JSON* record = new TAV::JSON(TAV::JSON_Object);
        TAV::JSON* tags = new TAV::JSON(TAV::JSON_Array);
        TAV::JSON* tag = new TAV::JSON(TAV::JSON_Object);
        tag->AddItem("User", TAV::JSON::CreateString(name));
        tags->AddArrayElement(tag);
        record->AddItem("tags", tags);
        TAV::JSON* vals = new TAV::JSON(TAV::JSON_Object);
        vals->AddItem("Name", TAV::JSON::CreateString(name));
        vals->AddItem("Gender", TAV::JSON::CreateString(i % 2 ? "Female" : "Male"));
        // The values cycle with the user index. For i = 45: PlayerHeight 1.65 and EyeHeight 1.55
        // (45 % 40 = 5), IPD 0.067 (45 % 12 = 9), EyeReliefDial 5.
        vals->AddItem("PlayerHeight", TAV::JSON::CreateNumber(1.6 + (i % 40) * 0.01));
        vals->AddItem("EyeHeight", TAV::JSON::CreateNumber(1.5 + (i % 40) * 0.01));
        vals->AddItem("IPD", TAV::JSON::CreateNumber(0.058 + (i % 12) * 0.001));
        vals->AddItem("EyeReliefDial", TAV::JSON::CreateInt(i % 10));
        vals->AddItem("EyeCup", TAV::JSON::CreateString("A"));
        TAV::JSON* neck = new TAV::JSON(TAV::JSON_Array);
        neck->AddArrayElement(TAV::JSON::CreateNumber(0.0805));
        neck->AddArrayElement(TAV::JSON::CreateNumber(0.075));
        vals->AddItem("NeckEyeDistance", neck);
        vals->AddItem("Personalized", TAV::JSON::CreateBool(i % 3 == 0));
        record->AddItem("vals", vals);
        tagged->AddArrayElement(record);
    }
    root->AddItem("TaggedData", tagged);
    // A null print gives an empty string. The printed text goes back through the allocator
    // instance, and the tree is released once its text is copied.
    char* text = root->PrintValue(0, true);
    std::string result = text ? text : "";
    TAV::Allocator::GetInstance()->Free(text);
    root->Release();
    return result;
}

// The text is built once, on the first call. The kernel static is declared first, so it is
// constructed before the text and, because statics are destroyed in reverse order, destroyed after
// it.
const std::string& Database()
{
    static KernelUp kernel;
    static const std::string text = MakeProfileDatabase(1000);
    return text;
}

void BM_SdkParse(benchmark::State& state)
{
    const std::string& text = Database();
    for (auto _ : state) {
        TAV::JSON* root = TAV::JSON::Parse(text.c_str());
        benchmark::DoNotOptimize(root);
        root->Release();
    }
    // Both SDK benchmarks count the size of the input text as bytes processed, so their rates line
    // up with the RapidJSON ones.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_SdkParse);

void BM_SdkPrint(benchmark::State& state)
{
    const std::string& text = Database();
    // The text is parsed once, outside the loop, so only printing is timed.
    TAV::JSON* root = TAV::JSON::Parse(text.c_str());
    for (auto _ : state) {
        char* out = root->PrintValue(0, true);
        benchmark::DoNotOptimize(out);
        TAV::Allocator::GetInstance()->Free(out);
    }
    root->Release();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_SdkPrint);

#ifdef TAV_BENCH_RAPIDJSON
void BM_RapidJsonParse(benchmark::State& state)
{
    const std::string& text = Database();
    for (auto _ : state) {
        // A fresh document each iteration, so its allocations are timed too.
        rapidjson::Document doc;
        doc.Parse(text.c_str());
        benchmark::DoNotOptimize(doc.HasParseError());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_RapidJsonParse);

void BM_RapidJsonPrint(benchmark::State& state)
{
    const std::string& text = Database();
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        // Tab indentation, one tab per level.
        writer.SetIndent('\t', 1);
        doc.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_RapidJsonPrint);

// CPU time of the calling thread only, so time spent descheduled is not counted.
double ThreadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Parse and print of both libraries in alternation, so that a busy machine
// slows both alike: the ratio of the total times, and of the best rounds.
void BM_ParsePrintRatio(benchmark::State& state)
{
    const std::string& text = Database();
    // The best times start at 1e9 seconds, so the first round always replaces them.
    double bestSdk = 1e9, bestRapid = 1e9, totalSdk = 0, totalRapid = 0;
    for (auto _ : state) {
        double start = ThreadSeconds();
        TAV::JSON* root = TAV::JSON::Parse(text.c_str());
        char* out = root->PrintValue(0, true);
        benchmark::DoNotOptimize(out);
        TAV::Allocator::GetInstance()->Free(out);
        root->Release();
        const double sdk = ThreadSeconds() - start;
        bestSdk = std::min(bestSdk, sdk);
        totalSdk += sdk;

        start = ThreadSeconds();
        {
            rapidjson::Document doc;
            doc.Parse(text.c_str());
            rapidjson::StringBuffer buffer;
            rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
            writer.SetIndent('\t', 1);
            doc.Accept(writer);
            benchmark::DoNotOptimize(buffer.GetString());
        }
        const double rapid = ThreadSeconds() - start;
        bestRapid = std::min(bestRapid, rapid);
        totalRapid += rapid;
    }
    // Mean milliseconds per round for each library. A ratio above 1 means the SDK took longer.
    state.counters["sdk_ms"] = totalSdk * 1e3 / double(state.iterations());
    state.counters["rapidjson_ms"] = totalRapid * 1e3 / double(state.iterations());
    state.counters["ratio"] = totalSdk / totalRapid;
    state.counters["best_ratio"] = bestSdk / bestRapid;
}
// A fixed count of 200, so both totals sum the same rounds.
BENCHMARK(BM_ParsePrintRatio)->Iterations(200);
#endif

} // namespace
