/*
 * Wraps a benchmark body in toolkit start and cleanup, and folds its answer, its exceptions and
 * the shared event count into one exit status.
 */
#include "WindowBench.h"

#include "DialogExpectations.h"
#include "Guards.h"
#include "Toolkit.h"

#include "app/Language.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

int RunWindowBench(const char* bench, char* argv0, const std::function<bool()>& body)
{
    const std::filesystem::path english =
        std::filesystem::temp_directory_path() / (std::string("tavro-") + bench + "-english.conf");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // variable names it.
    std::ofstream(english) << "[Configuration]\n";
    setenv(kMiddlewareConfigVariable, english.c_str(), 1);

    if (!StartProgramToolkit(bench, argv0))
        return 2;
    DialogExpectations::Install();
    // The listener list takes ownership of the counter.
    testing::UnitTest::GetInstance()->listeners().Append(new FailureCounter);

    int result = 0;
    try {
        if (!body())
            result = 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", bench, error.what());
        result = 1;
    }
    // Checked after the body, so even one that answered true ends with 1 if an assert or a failed
    // check was counted.
    if (unexpectedEvents) {
        std::fprintf(stderr, "%s: %d unexpected event(s) (asserts, boxes)\n", bench, unexpectedEvents);
        result = 1;
    }
    wxEntryCleanup();
    return result;
}
