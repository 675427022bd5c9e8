// libFuzzer target: a help page's bytes, read into its blocks as the help view reads a page
// file, and each picture's src resolved against a private help folder.

#include "FuzzSupport.h"
#include "view/windows/HelpPage.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return halvo::fuzz::usePrivateHome();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto blocks = halvo::parseHelpPage(std::string_view(reinterpret_cast<const char*>(data), size));
    const juce::File folder = juce::File(halvo::fuzz::privateHome).getChildFile("HTML");
    for (const auto& block : blocks)
        if (block.kind == halvo::HelpBlock::Kind::Picture)
            (void)halvo::helpPictureFile(folder, block.text);
        else
            (void)block.text.toStdString(); // the text must be whole and valid to convert back
    return 0;
}
