#include "text/conversion.h"
#include "text/layout.h"

namespace veldran::text {

ParsedText ParseText(std::string_view)
{
    throw TextError(1, "compiling is not built yet");
}

sf2::Bank Assemble(const ParsedText&, std::vector<Audio>, const CompileOptions&)
{
    throw TextError(1, "compiling is not built yet");
}

} // namespace veldran::text
