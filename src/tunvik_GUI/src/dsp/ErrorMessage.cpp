/*
 * Passes the title and text of an error message to the message-box service as a warning.
 */
#include "dsp/ErrorMessage.h"

#include "utils/MessageBoxService.h"

void showErrorMessage(const ErrorMessage& message)
{
    halvo::messageBoxes()->showMessage(halvo::MessageBoxService::Icon::Warning, message.title, message.text);
}
