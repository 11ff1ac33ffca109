// The function list handed out, with one standard function missing when the test asks for it.
#include "module_fixture.h"

#include <map>

#include "module/function_names.h"

namespace tlxtest::tests {
namespace {

using Entries = std::map<std::string, void (*)()>;

// Every entry of a list by its function's name.
Entries EntriesOf(const CK_FUNCTION_LIST& list) {
    Entries entries;
// The macro turns each name into both the map key and the member access. The cast gives functions
// of different signatures one type for comparing; they are not called through it.
#define TLXTEST_ENTRY(name) entries[#name] = reinterpret_cast<void (*)()>(list.name);
    TLXTEST_FOR_EACH_FUNCTION(TLXTEST_ENTRY)
#undef TLXTEST_ENTRY
    return entries;
}

class FunctionList : public ModuleTest, public ::testing::WithParamInterface<const char*> {
protected:
    CK_FUNCTION_LIST_PTR HandedOut() const {
        CK_FUNCTION_LIST_PTR list = nullptr;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so works just in void
        // functions.
        EXPECT_EQ(CKR_OK, f->C_GetFunctionList(&list));
        return list;
    }
};

TEST_P(FunctionList, LacksOnlyTheNamedEntry) {
    // A copy of the entries, so it stays complete even if the list itself is changed later.
    const Entries complete = EntriesOf(*HandedOut());
    module.SetMissingFunction(GetParam());
    const CK_FUNCTION_LIST_PTR list = HandedOut();
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(2, list->version.major);
    EXPECT_EQ(40, list->version.minor);
    Entries expected = complete;
    // C_NoSuchFunction is not found, so nothing is cleared and the full list is expected.
    if (const auto entry = expected.find(GetParam()); entry != expected.end()) {
        entry->second = nullptr;
    }
    EXPECT_EQ(expected, EntriesOf(*list));

    module.Reset();
    EXPECT_EQ(complete, EntriesOf(*HandedOut()));
}

// The parameter doubles as the test's name suffix, so it must be a valid identifier.
INSTANTIATE_TEST_SUITE_P(Names, FunctionList, ::testing::Values("C_Login", "C_Initialize", "C_DestroyObject", "C_NoSuchFunction"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace tlxtest::tests
