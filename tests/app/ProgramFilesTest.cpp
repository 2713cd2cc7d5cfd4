#include "model/ProgramFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

// The data folder is beside the program in the build folder, and under
// share/quelvo-director when the program lies installed in lib/quelvo-director.
TEST (ProgramFiles, TheDataFolderIsBesideTheBuiltProgramOrInTheInstalledShareFolder)
{
    const auto root = testing_support::freshFolder ("program-files");

    const auto build = root.getChildFile ("build/src");
    ASSERT_TRUE (build.getChildFile ("Resources").createDirectory());
    EXPECT_EQ (ProgramFiles::dataFolderFor (build), build);

    const auto prefix = root.getChildFile ("opt/show");
    const auto installed = prefix.getChildFile ("lib/quelvo-director");
    ASSERT_TRUE (installed.createDirectory());
    ASSERT_TRUE (prefix.getChildFile ("share/quelvo-director/Resources").createDirectory());
    EXPECT_EQ (ProgramFiles::dataFolderFor (installed), prefix.getChildFile ("share/quelvo-director"));

    // The running test build's own program: its data lies beside it.
    const auto program = juce::File (QUELVO_APP_BINARY).getParentDirectory();
    EXPECT_EQ (ProgramFiles::dataFolderFor (program), program);
    EXPECT_TRUE (ProgramFiles::dataFolderFor (program).getChildFile ("Resources/Licenses.html").existsAsFile());
    EXPECT_TRUE (ProgramFiles::dataFolderFor (program).getChildFile ("Contents/Quelvo Client/Build/index.html").existsAsFile());
}
