/*
 * Turns a nonzero sound server status into an AppError carrying the server's error line for the
 * action.
 */
#include "check.h"

#include "base/app_error.h"
#include "sound_texts.h"

namespace quillon {

void check(int status, const std::string& action) {
    if (status != 0) throw AppError(SoundTexts::serverError(status, action));
}

}  // namespace quillon
