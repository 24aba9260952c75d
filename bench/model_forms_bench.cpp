// Runs ONNX models in ONNX Runtime (loaded with dlopen) on one float input and reports the time per run,
// to compare equivalent forms of a converted model; optionally writes each model's first output (for
// checking them against a reference). Several models run round-robin, so that a busy machine slows all of
// them alike; the minimum is the figure to compare.
//
//   model_forms_bench MODEL [MODEL ...] --shape 1,3,360,640 [--input in.f32] [--output out.f32] [--runs 5]
//                     [--threads N] [--override h=360 ...] [--ort path/to/libonnxruntime.so.1]
//
// Without --input the input is a fixed pseudo-random pattern in [0, 1). --output writes the first model's
// output to that name and model k's (k > 0) to that name with ".k" appended. The first run of each model
// is a warm-up, reported apart. Besides wall time, the processor time of the runs is reported: with
// --threads 1 it is the work of a form even on a busy machine.

#include <onnxruntime_c_api.h>

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Loads the runtime library by path, feeds one shared float tensor to every model and times each
// call of Run by wall clock and process clock. One environment and one options object serve all
// sessions, which are created before the first run. The times collect in each Model, and the last
// round also reads the output, writes it if asked and prints the model's line. This pointer must
// be set before check sees a failed status, because the error text is fetched through it.
const OrtApi* g_api = nullptr;

// A null status means success. Otherwise the message is printed before the status is released,
// since the text belongs to the status.
void check(OrtStatus* status, const char* what) {
    if (status == nullptr) return;
    std::fprintf(stderr, "model_forms_bench: %s: %s\n", what, g_api->GetErrorMessage(status));
    g_api->ReleaseStatus(status);
    std::exit(1);
}

// Exit code 2 marks bad arguments, files or library loading, apart from the 1 that check uses for
// failed runtime calls.
[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "model_forms_bench: %s\n", text.c_str());
    std::exit(2);
}

// Turns "1,3,360,640" into four numbers. An empty part makes stoll throw, also after a trailing
// comma: in "1,3," the last start equals the text's length, so the loop still takes that empty
// part.
std::vector<int64_t> parse_shape(const std::string& text) {
    std::vector<int64_t> dims;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const auto part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        dims.push_back(std::stoll(part));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return dims;
}

// Processor time of the whole process (all threads): on a busy machine it still measures the work a
// form needs, where wall time measures mostly the wait for a processor.
double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The steady clock does not jump when the system time is adjusted, so differences stay valid.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The session and both names come from the runtime and have to be given back to it, the names
// through the allocator that made them. Entry 0 of both time lists is the warm-up.
struct Model {
    std::string path;
    OrtSession* session = nullptr;
    char* input_name = nullptr;
    char* output_name = nullptr;
    double load_s = 0;
    std::vector<double> times;
    std::vector<double> cpu_times;
};

int main(int argc, char** argv) {
    std::string ort_path = "build/bin/runtime/libonnxruntime.so.1";
    std::string input_path, output_path;
    std::vector<int64_t> shape;
    std::vector<std::pair<std::string, int64_t>> overrides;
    std::vector<Model> models;
    int runs = 5;
    int threads = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Anything not starting with two dashes is a model, and the order given decides its number
        // in the output names.
        if (arg.rfind("--", 0) != 0) {
            models.emplace_back().path = arg;
            continue;
        }
        if (i + 1 >= argc) fail("missing value after " + arg);
        // Each option takes a value, so the next argument is consumed whatever it looks like.
        const std::string value = argv[++i];
        if (arg == "--shape") shape = parse_shape(value);
        else if (arg == "--input") input_path = value;
        else if (arg == "--output") output_path = value;
        else if (arg == "--runs") runs = std::max(1, std::stoi(value));
        else if (arg == "--threads") threads = std::stoi(value);
        else if (arg == "--ort") ort_path = value;
        else if (arg == "--override") {
            // Splits at the first equals sign: h=360 becomes the dimension name h and the value
            // 360.
            const auto eq = value.find('=');
            if (eq == std::string::npos) fail("--override wants name=value");
            overrides.emplace_back(value.substr(0, eq), std::stoll(value.substr(eq + 1)));
        } else fail("unknown option " + arg);
    }
    if (models.empty() || shape.empty())
        fail("usage: model_forms_bench MODEL [MODEL ...] --shape 1,3,H,W [--input f] [--output f] [--runs n] "
             "[--threads n] [--override name=value] [--ort lib]");

    // RTLD_NOW resolves the library's functions here, so an unresolved one fails at load and not
    // during a timed run. The library stays loaded to the end, because g_api points into it.
    void* library = dlopen(ort_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) fail(std::string("cannot load ONNX Runtime: ") + dlerror());
    using GetApiBase = const OrtApiBase* (*)();
    auto get_api_base = reinterpret_cast<GetApiBase>(dlsym(library, "OrtGetApiBase"));
    if (get_api_base == nullptr) fail("OrtGetApiBase missing");
    // Asks for the version of the header this was built with; a library too old for it returns
    // null.
    g_api = get_api_base()->GetApi(ORT_API_VERSION);
    if (g_api == nullptr) fail("ONNX Runtime does not offer this API version");

    // The start value of type size_t makes the whole product use that type. For 1,3,360,640 it is
    // 691200 values, or 2764800 bytes.
    const std::size_t count = std::accumulate(shape.begin(), shape.end(), std::size_t{1},
                                              [](std::size_t a, int64_t b) { return a * static_cast<std::size_t>(b); });
    std::vector<float> input(count);
    if (!input_path.empty()) {
        std::ifstream file(input_path, std::ios::binary);
        file.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(count * sizeof(float)));
        // Bytes beyond the needed count are ignored. A file that cannot be opened also yields no
        // bytes and ends here.
        if (file.gcount() != static_cast<std::streamsize>(count * sizeof(float))) fail("input file too short");
    } else {
        // The fixed seed gives every start of the program the same input, so outputs of separate
        // runs can be compared.
        uint32_t state = 12345;
        for (auto& v : input) {
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits of the state fit a float exactly, and dividing by 2^24 keeps the
            // result below 1. The first state is 87628868, which gives 342300 / 16777216, about
            // 0.0204.
            v = static_cast<float>(state >> 8) / 16777216.0f;
        }
    }

    OrtEnv* env = nullptr;
    check(g_api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bench", &env), "CreateEnv");
    OrtSessionOptions* options = nullptr;
    check(g_api->CreateSessionOptions(&options), "CreateSessionOptions");
    // Zero or less leaves the thread count to the runtime.
    if (threads > 0) check(g_api->SetIntraOpNumThreads(options, threads), "SetIntraOpNumThreads");
    // Gives symbolic dimensions of the models a fixed size. Like the other options, this must be
    // set before the sessions are created from them.
    for (const auto& [name, value] : overrides)
        check(g_api->AddFreeDimensionOverrideByName(options, name.c_str(), value), "AddFreeDimensionOverrideByName");
    check(g_api->DisableCpuMemArena(options), "DisableCpuMemArena");
    OrtAllocator* allocator = nullptr;
    check(g_api->GetAllocatorWithDefaultOptions(&allocator), "GetAllocator");
    for (auto& model : models) {
        const auto load_start = std::chrono::steady_clock::now();
        check(g_api->CreateSession(env, model.path.c_str(), options, &model.session), "CreateSession");
        model.load_s = seconds_since(load_start);
        // Only input 0 and output 0 are used, so a model must be able to run with a single input.
        check(g_api->SessionGetInputName(model.session, 0, allocator, &model.input_name), "SessionGetInputName");
        check(g_api->SessionGetOutputName(model.session, 0, allocator, &model.output_name), "SessionGetOutputName");
    }

    OrtMemoryInfo* memory = nullptr;
    check(g_api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory), "CreateCpuMemoryInfo");
    OrtValue* tensor = nullptr;
    // The tensor uses the memory of the input vector without copying it, so the vector must not be
    // resized or destroyed while the tensor is in use.
    check(g_api->CreateTensorWithDataAsOrtValue(memory, input.data(), count * sizeof(float), shape.data(), shape.size(),
                                                ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &tensor),
          "CreateTensor");

    // Counts from 0 up to and including runs: with --runs 5 there are six rounds, of which round 0
    // is the warm-up.
    for (int run = 0; run <= runs; ++run) {
        for (std::size_t m = 0; m < models.size(); ++m) {
            auto& model = models[m];
            // A null output makes Run allocate the result, which is then released at the end of
            // each pass.
            OrtValue* output = nullptr;
            // The processor clock is read outside the wall clock readings, so reading it adds
            // nothing to the wall time.
            const double cpu_start = process_cpu_seconds();
            const auto start = std::chrono::steady_clock::now();
            check(g_api->Run(model.session, nullptr, &model.input_name, &tensor, 1, &model.output_name, 1, &output),
                  "Run");
            model.times.push_back(seconds_since(start));
            model.cpu_times.push_back(process_cpu_seconds() - cpu_start);
            // Both times are already stored, so examining and writing the output is not measured.
            if (run == runs) {
                OrtTensorTypeAndShapeInfo* info = nullptr;
                check(g_api->GetTensorTypeAndShape(output, &info), "GetTensorTypeAndShape");
                std::size_t rank = 0;
                check(g_api->GetDimensionsCount(info, &rank), "GetDimensionsCount");
                std::vector<int64_t> out_shape(rank);
                check(g_api->GetDimensions(info, out_shape.data(), rank), "GetDimensions");
                std::size_t out_count = 0;
                check(g_api->GetTensorShapeElementCount(info, &out_count), "GetTensorShapeElementCount");
                g_api->ReleaseTensorTypeAndShapeInfo(info);
                float* out_data = nullptr;
                // Points into the output value's own memory, valid until that value is released.
                // The values are read as float, so the model's output must be of that type.
                check(g_api->GetTensorMutableData(output, reinterpret_cast<void**>(&out_data)), "GetTensorMutableData");
                if (!output_path.empty()) {
                    // With --output out.f32, model 0 writes out.f32 and model 1 writes out.f32.1.
                    const auto name = m == 0 ? output_path : output_path + "." + std::to_string(m);
                    std::ofstream file(name, std::ios::binary);
                    file.write(reinterpret_cast<const char*>(out_data),
                               static_cast<std::streamsize>(out_count * sizeof(float)));
                    if (!file) fail("cannot write " + name);
                }
                // Skips the warm-up. At least one run is enforced when the option is read, so the
                // sorted list has a first entry. The median is entry size / 2: the third of five,
                // or the upper middle one of four.
                std::vector<double> steady(model.times.begin() + 1, model.times.end());
                std::sort(steady.begin(), steady.end());
                std::vector<double> cpu(model.cpu_times.begin() + 1, model.cpu_times.end());
                std::sort(cpu.begin(), cpu.end());
                // Summed in double to lose less precision over many values; a differing sum shows
                // at once that two forms do not compute the same output.
                double sum = 0;
                for (std::size_t i = 0; i < out_count; ++i) sum += out_data[i];
                std::string dims;
                // Joins the dimensions as in 1x3x720x1280.
                for (auto d : out_shape) dims += (dims.empty() ? "" : "x") + std::to_string(d);
                std::printf("%s: load %.2fs, warm-up %.3fs, %d runs: wall min %.3fs median %.3fs, "
                            "processor min %.3fs; output %s sum %.6f\n",
                            model.path.c_str(), model.load_s, model.times.front(), runs, steady.front(),
                            steady[steady.size() / 2], cpu.front(), dims.c_str(), sum);
            }
            g_api->ReleaseValue(output);
        }
    }

    // The tensor goes while the input vector it refers to still exists; the sessions go before the
    // options and the environment they were created with.
    g_api->ReleaseValue(tensor);
    g_api->ReleaseMemoryInfo(memory);
    for (auto& model : models) {
        allocator->Free(allocator, model.input_name);
        allocator->Free(allocator, model.output_name);
        g_api->ReleaseSession(model.session);
    }
    g_api->ReleaseSessionOptions(options);
    g_api->ReleaseEnv(env);
    return 0;
}
