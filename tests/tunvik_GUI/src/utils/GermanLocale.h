#pragma once
// Test helper: switches the process to German number formatting (decimal comma) for the
// lifetime of the object, building the locale into a private folder when the system
// lacks it. active tells whether the switch worked (tests skip otherwise).

#include "TestSupport.h"

#include <clocale>
#include <cstdio>
#include <optional>
#include <string>

namespace halvo::test {

class GermanLocale {
public:
    GermanLocale()
    {
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
            const auto target = (dir / "de_DE.UTF-8").string();
            if (runProcess({"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", target}).exitCode == 0) {
                path.emplace("LOCPATH", dir.path().string());
                std::setlocale(LC_ALL, "de_DE.UTF-8");
            }
        }
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%.1f", 0.5);
        active = std::string(buffer) == "0,5";
    }
    ~GermanLocale() { std::setlocale(LC_ALL, "C"); }
    GermanLocale(const GermanLocale&) = delete;
    GermanLocale& operator=(const GermanLocale&) = delete;

    bool active = false;

private:
    TempDir dir;
    std::optional<ScopedEnv> path;
};

} // namespace halvo::test
