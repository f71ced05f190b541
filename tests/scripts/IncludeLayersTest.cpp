// The include check of the build (scripts/check-include-layers), run on
// small source trees: each fault must be named, however the include is
// written, in the core's layers and in the application's, and a tree whose
// includes run one way must pass.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/ProcessRunner.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using ferrow::test::TempFolder;

namespace {

// One small source tree and the exact verdict the check must give on it.
struct LayerCase {
    // Shown by SCOPED_TRACE with a failed expectation, so it should tell the cases apart.
    const char* name;
    // Path to whole text. An include may name a file the tree does not hold, as
    // \"engine/run/Run.hpp\" in the first case, so a case needs only the files its verdict depends
    // on.
    std::map<std::string, std::string> files;  // below src/
    // The script's exit status: 0 for a tree that passes, 1 when faults are reported.
    int status;
    // The whole of the error output, line by line and in order; empty means that nothing may be
    // printed there.
    std::vector<std::string> reported;  // lines the check must print
};

// Runs the real script on the tree's src folder and waits for its result, so the folder has to
// outlive the call.
ProcessResult runIncludeCheck(const TempFolder& tree) {
    // The script's path is joined from adjacent literals, so FERROW_SOURCE_DIR must be defined as
    // a string literal.
    return ProcessRunner::run(FERROW_PYTHON, {FERROW_SOURCE_DIR "/scripts/check-include-layers", (tree / "src").string()},
                              60);
}

}  // namespace

// Each case is written to disk, checked by the script in a process of its own, and compared by
// exit status and by every line of error output. The wording of the script's messages is therefore
// part of what is tested: changing it there means changing the table here.
TEST(IncludeLayers, ReportsUpwardIncludesHoweverWrittenAndCyclesBetweenEngineStages) {
    // Core includes are named from src/core and application includes from src. A relative include
    // is resolved first and reported both as written and as resolved: in core/cards/Card.cpp,
    // \"../engine/run/CardRun.hpp\" becomes engine/run/CardRun.hpp, and engine is not below cards.
    // Some trees also hold includes that must stay unreported, such as a view's include of
    // app/owner/UIPrompts.hpp beside the refused AppModel.hpp. In the cycle case upload includes
    // copy, but nothing leads back to upload, so it is not named among the stages caught.
    const std::vector<LayerCase> cases = {
        {"includes that run one way, relative ones among them",
         {{"core/foundation/Text.hpp", "#pragma once\n"},
          {"core/platform/Volume.hpp", "#pragma once\n#include \"foundation/Text.hpp\"\n"},
          {"core/cards/Card.hpp", "#pragma once\n#include <platform/Volume.hpp>\n#include \"../foundation/Text.hpp\"\n"},
          {"core/engine/records/Log.hpp", "#pragma once\n#include \"cards/Card.hpp\"\n"},
          {"core/engine/run/Run.cpp", "#include \"../records/Log.hpp\"\n#include <vector>\n"},
          {"app/owner/Model.cpp", "#include \"engine/run/Run.hpp\"\n#include \"app/owner/Model.hpp\"\n"},
          {"app/base/Queue.hpp", "#pragma once\n#include \"engine/run/Run.hpp\"\n"},
          {"app/models/Lanes.hpp", "#pragma once\n#include \"app/base/Queue.hpp\"\n"},
          {"app/owner/Model.hpp", "#pragma once\n#include <app/models/Lanes.hpp>\n"},
          {"app/views/mainwindow/Bars.hpp", "#pragma once\n#include \"../../owner/Model.hpp\"\n"},
          {"app/views/dialogs/Sheet.cpp", "#include \"app/views/mainwindow/Bars.hpp\"\n"},
          {"app/widgets/mainwindow/Window.hpp", "#pragma once\n#include \"app/views/mainwindow/Bars.hpp\"\n"},
          {"app/root/main.cpp", "#include \"app/widgets/mainwindow/Window.hpp\"\n#include \"app/base/Queue.hpp\"\n"}},
         0,
         {}},
        {"the application's layers included upward, and a source in none of them",
         {{"app/base/Queue.hpp", "#pragma once\n#include \"app/models/Lanes.hpp\"\n"},
          {"app/models/Lanes.hpp", "#pragma once\n#include \"app/owner/Model.hpp\"\n"},
          {"app/models/Sheets.cpp", "#include <app/views/dialogs/Sheet.hpp>\n"},
          {"app/owner/Model.hpp", "#pragma once\n"},
          {"app/owner/Model.cpp", "#include \"../widgets/mainwindow/Window.hpp\"\n"},
          {"app/views/dialogs/Sheet.hpp", "#pragma once\n"},
          {"app/widgets/mainwindow/Window.hpp", "#pragma once\n#include \"app/root/Delegate.hpp\"\n"},
          {"app/root/Delegate.hpp", "#pragma once\n"},
          {"app/shell/Menus.cpp", "#include \"app/base/Queue.hpp\"\n"}},
         1,
         {"app/base/Queue.hpp: includes \"app/models/Lanes.hpp\" (app/models is not below app/base)",
          "app/models/Lanes.hpp: includes \"app/owner/Model.hpp\" (app/owner is not below app/models)",
          "app/models/Sheets.cpp: includes <app/views/dialogs/Sheet.hpp> (app/views is not below app/models)",
          "app/owner/Model.cpp: includes \"../widgets/mainwindow/Window.hpp\" (= app/widgets/mainwindow/Window.hpp) "
          "(app/widgets is not below app/owner)",
          "app/shell/Menus.cpp: in none of the application's layers (base, models, owner, views, widgets, root)",
          "app/widgets/mainwindow/Window.hpp: includes \"app/root/Delegate.hpp\" (app/root is not below "
          "app/widgets)"}},
        {"a view that includes the owner's model in place of the models it reads",
         {{"app/owner/AppModel.hpp", "#pragma once\n"},
          {"app/owner/UIPrompts.hpp", "#pragma once\n"},
          {"app/views/settings/Field.cpp", "#include \"app/owner/UIPrompts.hpp\"\n#include \"../../owner/AppModel.hpp\"\n"},
          {"app/widgets/settings/Window.cpp", "#include \"app/owner/AppModel.hpp\"\n"}},
         1,
         {"app/views/settings/Field.cpp: includes \"../../owner/AppModel.hpp\" (= app/owner/AppModel.hpp) (a view "
          "takes the models it reads, not the owner)"}},
        {"an upward include written relative to the including file",
         {{"core/engine/run/CardRun.hpp", "#pragma once\n"},
          {"core/cards/Card.cpp", "#include \"../engine/run/CardRun.hpp\"\n"}},
         1,
         {"core/cards/Card.cpp: includes \"../engine/run/CardRun.hpp\" (= engine/run/CardRun.hpp) "
          "(engine is not below cards)"}},
        {"an upward include in angle brackets",
         {{"core/platform/Volume.hpp", "#pragma once\n"},
          {"core/foundation/Text.hpp", "#pragma once\n  #  include <platform/Volume.hpp>\n"}},
         1,
         {"core/foundation/Text.hpp: includes <platform/Volume.hpp> (platform is not below foundation)"}},
        {"stamping stands above cards, a folder of its own",
         {{"core/cards/Card.hpp", "#pragma once\n"},
          {"core/stamping/Stamp.hpp", "#pragma once\n#include \"cards/Card.hpp\"\n"},
          {"core/cards/Card.cpp", "#include \"stamping/Stamp.hpp\"\n"}},
         1,
         {"core/cards/Card.cpp: includes \"stamping/Stamp.hpp\" (stamping is not below cards)"}},
        {"a system's own platform folder reached from above the platform",
         {{"core/platform/linux/Timer.hpp", "#pragma once\n"},
          {"core/platform/linux/Timer.cpp", "#include \"platform/linux/Timer.hpp\"\n"},
          {"core/engine/run/Run.cpp", "#include \"platform/linux/Timer.hpp\"\n"},
          {"app/owner/Login.cpp", "#include \"platform/linux/Timer.hpp\"\n"}},
         1,
         {"core/engine/run/Run.cpp: includes \"platform/linux/Timer.hpp\" (a system's own platform folder, outside "
          "platform)",
          "app/owner/Login.cpp: includes \"platform/linux/Timer.hpp\" (a system's own platform folder, outside "
          "platform)"}},
        {"engine stages that include each other in a cycle",
         {{"core/engine/run/Flag.hpp", "#pragma once\n"},
          {"core/engine/run/CardRun.cpp", "#include \"engine/copy/Pass.hpp\"\n"},
          {"core/engine/copy/Pass.hpp", "#pragma once\n"},
          {"core/engine/copy/Pass.cpp", "#include \"engine/records/Log.hpp\"\n"},
          {"core/engine/records/Log.hpp", "#pragma once\n#include <engine/run/Flag.hpp>\n"},
          {"core/engine/upload/Lane.cpp", "#include \"engine/copy/Pass.hpp\"\n"}},
         1,
         {"engine stages include each other in a cycle: copy -> records -> run -> copy "
          "(stages caught in cycles: copy, records, run)",
          "  copy -> records: core/engine/copy/Pass.cpp includes \"engine/records/Log.hpp\"",
          "  records -> run: core/engine/records/Log.hpp includes <engine/run/Flag.hpp>",
          "  run -> copy: core/engine/run/CardRun.cpp includes \"engine/copy/Pass.hpp\""}},
    };
    // Every case gets a new folder, so files of one tree cannot add faults to the next.
    for (const LayerCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tree;
        // The src/ prefix is added here, which keeps the table's paths in the form the reports
        // use.
        for (const auto& [path, text] : c.files) tree.file("src/" + path, text);
        const ProcessResult r = runIncludeCheck(tree);
        // EXPECT rather than ASSERT lets the line comparison and the later cases run after a wrong
        // status.
        EXPECT_EQ(r.status, c.status) << r.stderrText;
        std::vector<std::string> lines;
        std::string::size_type start = 0;
        // Splits the error output into lines without their newlines. \"a\\nb\\n\" gives a and b,
        // with no empty line after the last newline; empty output gives no lines, and a blank line
        // in the middle is kept as an empty string.
        while (start < r.stderrText.size()) {
            const auto end = r.stderrText.find('\n', start);
            // With no newline left, the rest of the text is the last line; otherwise the length is
            // end - start, which leaves the newline out.
            lines.push_back(r.stderrText.substr(start, end == std::string::npos ? std::string::npos : end - start));
            // Needed before the step below: npos + 1 wraps round to 0, and the loop would start
            // again from the beginning without end.
            if (end == std::string::npos) break;
            start = end + 1;
        }
        // Compares the lists whole, so a missing line, an extra one or a changed order fails, and
        // the raw output is printed to show which.
        EXPECT_EQ(lines, c.reported) << r.stderrText;
    }
}
