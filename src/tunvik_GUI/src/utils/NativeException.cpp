/*
 * Turns a native fault code into a C++ exception and installs the translator that throws it for
 * one scope on one thread.
 */
#include "utils/NativeException.h"

#include <cstdio>

NativeException::NativeException(std::uint32_t faultCode) : code(faultCode)
{
    // "0x", eight digits and the terminator need 11 characters.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(faultCode));
    message = text;
}

const char* NativeException::what() const noexcept
{
    return message.c_str();
}

void translateSeException(std::uint32_t code, const halvo::platform::FaultInfo*)
{
    throw NativeException(code);
}

ScopedSeTranslator::ScopedSeTranslator()
    : previous(halvo::platform::setThreadFaultTranslator(&translateSeException)) { }

ScopedSeTranslator::~ScopedSeTranslator()
{
    halvo::platform::setThreadFaultTranslator(previous);
}
