#pragma once

namespace zq::platform {

enum class Language { English, Chinese };

// Language of the message catalogue: Chinese when the process's message
// locale names Chinese ("zh..."), English otherwise. A forced choice (tests)
// wins over the locale.
Language CatalogueLanguage();
void ForceCatalogueLanguage(Language language);
void UnforceCatalogueLanguage();

}  // namespace zq::platform
