// Speed of the print request path on large documents: Base64 decoding, paper detection and
// decoding the JSON message. Each benchmark also times memcpy of the same bytes in the same
// iteration and reports the ratio as "x_memcpy", which stays comparable across machines.
#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jobs/base64.h"
#include "jobs/paper_detection.h"
#include "jobs/print_request.h"

namespace tavenly {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMegabyte = 1000 * 1000;

std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return bytes;
}

std::string encodeBase64(const std::string& bytes, size_t lineLength) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes.size() / 3 * 4 + bytes.size() / 20 + 8);
  size_t column = 0;
  auto put = [&](char c) {
    out += c;
    if (lineLength != 0 && ++column == lineLength) {
      out += "\r\n";
      column = 0;
    }
  };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    auto group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                 static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                 static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
    for (int shift = 18; shift >= 0; shift -= 6) put(kAlphabet[(group >> shift) & 63]);
  }
  if (i < bytes.size()) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    put(kAlphabet[(group >> 18) & 63]);
    put(kAlphabet[(group >> 12) & 63]);
    put(i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=');
    put('=');
  }
  return out;
}

// Runs `operation` once per iteration under manual timing, and memcpy of `bytes` bytes beside
// it, so the reported ratio compares both on the same machine at the same moment.
template <class Operation>
void timeAgainstMemcpy(benchmark::State& state, size_t bytes, Operation operation) {
  std::vector<char> source(bytes, 'x');
  std::vector<char> target(bytes);
  double operationSeconds = 0;
  double memcpySeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
    auto copied = Clock::now();
    operation();
    auto done = Clock::now();
    const double seconds = std::chrono::duration<double>(done - copied).count();
    state.SetIterationTime(seconds);
    operationSeconds += seconds;
    memcpySeconds += std::chrono::duration<double>(copied - start).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["x_memcpy"] = operationSeconds / memcpySeconds;
}

void BM_Base64Decode20MB(benchmark::State& state) {
  const std::string text = encodeBase64(randomBytes(20 * kMegabyte, 1), static_cast<size_t>(state.range(0)));
  timeAgainstMemcpy(state, text.size(), [&] {
    Result<std::string> decoded = decodeBase64Strict(text);
    benchmark::DoNotOptimize(decoded);
  });
}
// Argument: line length of the Base64 text (0: one line, as browsers send it; 76: MIME lines).
BENCHMARK(BM_Base64Decode20MB)->Arg(0)->Arg(76)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 5 MiB document with no page box: dictionaries full of other names between binary streams,
// so the search meets many '/' and '[' on its way.
std::string documentWithoutBox(size_t size) {
  const std::string dictionary =
      "4 0 obj\n<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R /F2 6 0 R >> /ProcSet [/PDF /Text] "
      ">> /Contents 7 0 R /Rotate 0 /Annots [8 0 R 9 0 R] /Group << /S /Transparency /CS /DeviceRGB >> >>\nendobj\n"
      "7 0 obj\n<< /Length 4096 /Filter /FlateDecode >>\nstream\n";
  const std::string noise = randomBytes(4096, 2);
  std::string document = "%PDF-1.7\n";
  while (document.size() < size) {
    document += dictionary;
    document += noise;
    document += "\nendstream\nendobj\n";
  }
  document.resize(size);
  return document;
}

void BM_DetectPaper5MiBNoBox(benchmark::State& state) {
  const std::string document = documentWithoutBox(kPaperDetectionWindow);
  if (detectPaperFromPDF(document)) {
    state.SkipWithError("the document must have no box");
    return;
  }
  timeAgainstMemcpy(state, document.size(), [&] { benchmark::DoNotOptimize(detectPaperFromPDF(document)); });
}
BENCHMARK(BM_DetectPaper5MiBNoBox)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DecodePrintRequestMessage20MB(benchmark::State& state) {
  const std::string content = encodeBase64(randomBytes(15 * kMegabyte, 3), 0);
  const std::string message = R"({"printer":"Office","job":{"name":"Invoice","copies":2.0,"intervalMs":0},)"
                              R"("paper":{"size":""},"pages":{"range":"1-3"},"content":"data:application/pdf;base64,)" +
                              content + R"("})";
  timeAgainstMemcpy(state, message.size(), [&] {
    Result<PrintRequest> request = decodePrintRequest(boost::json::parse(message), NumberMode::WholeValue);
    benchmark::DoNotOptimize(request);
  });
}
BENCHMARK(BM_DecodePrintRequestMessage20MB)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavenly
