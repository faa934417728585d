#include "library/LibraryPage.h"
#include "library/tests/LibraryFixture.h"

using namespace molvik;
using namespace molvik::test;

TEST_F(LibraryFixture, ThePageListsTheShownCapturesNewestFirst)
{
    open();
    LibraryPage page(*library);
    EXPECT_TRUE(page.lines().isEmpty());
    addClip("Older");
    const Clip shared = addClip("Newer");
    library->upload(shared, false);
    EXPECT_EQ(page.lines(), (QStringList{"Newer · Local preview · 0 views", "Older"}));
}
