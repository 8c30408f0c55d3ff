// The receipt templates installed with the station (templates/ of the source tree, built into the
// program): what "恢复默认模板" puts back once the café has edited the copies beside the
// executable, which are the only ones the station reads otherwise.
#pragma once

#include <optional>
#include <string_view>

namespace tavro {

// The default template of that file name ("spxiaoshou.rmf", "spjiaoban.rmf"); none for another.
std::optional<std::string_view> DefaultTemplate(std::string_view fileName);

}  // namespace tavro
