#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/data_file.hpp"
#include "domain/json.hpp"

// Readers of model_catalog.json, the model suggestions saved by a catalogue
// refresh. They never fail: without a readable file they find nothing and the
// built-in model lists apply.
namespace korvala::model_catalog {

// The most models a catalogue holds, all providers together: a refresh keeps
// the first ones of the list, a reader the first ones of the file.
inline constexpr std::size_t kMaxCatalogModels = 10'000;

// The file's JSON value, whatever its type; none when the file is missing
// (silently) or cannot be read or parsed (with a warning). Model lists past
// the first kMaxCatalogModels models are cut off, with a warning. No more
// than `max_file_bytes` are read; tests use a smaller cap.
std::optional<json::Json> load(const std::filesystem::path& path,
                               std::size_t max_file_bytes = data_file::kMaxCatalogFileSize);

// Cuts the providers' model lists after the first `limit` elements, in the
// document's order; returns how many elements there were.
std::size_t keep_first_models(json::Json& document, std::size_t limit);

// Capability -> model ids of `providers.<provider_id>`: every member whose value
// is an array counts, elements without a model id skipped.
std::map<std::string, std::vector<std::string>> provider_models(const std::filesystem::path& path,
                                                                std::string_view provider_id);
std::map<std::string, std::vector<std::string>> provider_models(const json::Json& document,
                                                                std::string_view provider_id);

// Model id -> its "caps" texts ("llm" alone for an entry without a caps array).
std::map<std::string, std::vector<std::string>> provider_model_caps(const std::filesystem::path& path,
                                                                    std::string_view provider_id);
std::map<std::string, std::vector<std::string>> provider_model_caps(const json::Json& document,
                                                                    std::string_view provider_id);

// The text itself, or an object's "model_id" text.
std::optional<std::string> entry_model_id(const json::Json& element);

}  // namespace korvala::model_catalog
