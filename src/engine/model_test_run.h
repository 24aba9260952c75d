#pragma once
// A model opened with ONNX Runtime's default session options and run once on a given tensor:
// the command line's quick check of a model file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace qrv::engine {

struct TensorInfo {
    std::string name;
    std::string type;  // e.g. "float32 [1, 3, h, w]"
};

struct TestRunOutput {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

class PlainModel {
public:
    // Default options: no execution provider chosen, no overrides, default thread counts.
    [[nodiscard]] static Result<PlainModel> open(const std::filesystem::path& path);
    PlainModel(PlainModel&&) noexcept;
    PlainModel& operator=(PlainModel&&) noexcept;
    ~PlainModel();

    [[nodiscard]] const std::vector<TensorInfo>& inputs() const noexcept { return inputs_; }
    [[nodiscard]] const std::vector<TensorInfo>& outputs() const noexcept { return outputs_; }
    // Runs with `data` of `shape` bound to the first input's name; the first output as floats.
    [[nodiscard]] Result<TestRunOutput> run_first(std::span<const float> data, const std::vector<std::int64_t>& shape);

private:
    PlainModel() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<TensorInfo> inputs_, outputs_;
};

}  // namespace qrv::engine
