// Pipelines and their ordered steps in state.db.
#include "projects/model/project_repository.h"
#include "shared/model/sqlite_statement.h"

namespace projects::model {

using shared::model::SqliteExec;
using shared::model::SqliteStatement;

// Saves the pipeline and replaces its whole list of steps in one savepoint, so a failure halfway
// leaves the earlier pipeline and steps in place. Saving under an existing name updates tail_lines
// in that row.
bool ProjectRepository::SavePipeline(const agents::domain::Pipeline& pipeline) {
    if (!db_ || pipeline.project_path.empty() || pipeline.name.empty()) return false;
    return InSavepoint([&] {
        if (!SqliteStatement(db_,
                             "INSERT INTO pipelines (project_path, name, tail_lines) VALUES (?, ?, ?) "
                             "ON CONFLICT(project_path, name) DO UPDATE SET tail_lines = excluded.tail_lines;")
                 .Bind(1, pipeline.project_path)
                 .Bind(2, pipeline.name)
                 .Bind(3, static_cast<std::int64_t>(pipeline.tail_lines))
                 .Done())
            return false;
        // The old steps must go before the new ones are written. If three steps were saved before
        // and two now, the old step at position 2 would otherwise remain at the end.
        if (!SqliteStatement(db_, "DELETE FROM pipeline_steps WHERE project_path = ? AND pipeline_name = ?;")
                 .Bind(1, pipeline.project_path)
                 .Bind(2, pipeline.name)
                 .Done())
            return false;
        SqliteStatement insert(db_,
                               "INSERT INTO pipeline_steps (project_path, pipeline_name, position, agent_name) "
                               "VALUES (?, ?, ?, ?);");
        // Checked here because the loop does not run for a pipeline without steps, and a statement
        // that failed to prepare would then be reported as success.
        if (!insert.Prepared()) return false;
        for (std::size_t position = 0; position < pipeline.steps.size(); ++position) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the reset comes before the binds of each round.
            insert.Reset();
            insert.Bind(1, pipeline.project_path)
                .Bind(2, pipeline.name)
                .Bind(3, static_cast<std::int64_t>(position))
                .Bind(4, pipeline.steps[position]);
            if (!insert.Done()) return false;
        }
        return true;
    });
}

// Deletes the pipeline row and then its steps; the second delete runs only if the first succeeded,
// and a failure of either undoes both. A pipeline that does not exist counts as deleted.
bool ProjectRepository::DeletePipeline(const std::string& project_path, const std::string& pipeline_name) {
    if (!db_) return false;
    return InSavepoint([&] {
        return SqliteStatement(db_, "DELETE FROM pipelines WHERE project_path = ? AND name = ?;")
                   .Bind(1, project_path)
                   .Bind(2, pipeline_name)
                   .Done() &&
               SqliteStatement(db_, "DELETE FROM pipeline_steps WHERE project_path = ? AND pipeline_name = ?;")
                   .Bind(1, project_path)
                   .Bind(2, pipeline_name)
                   .Done();
    });
}

std::vector<agents::domain::Pipeline> ProjectRepository::LoadPipelinesForProject(
    const std::string& project_path) const {
    std::vector<agents::domain::Pipeline> pipelines;
    if (!db_) return pipelines;
    SqliteStatement select(db_, "SELECT name, tail_lines FROM pipelines WHERE project_path = ? ORDER BY name;");
    select.Bind(1, project_path);
    while (select.Row()) {
        auto name = select.OptionalText(0);
        if (!name) continue;
        agents::domain::Pipeline pipeline;
        pipeline.project_path = project_path;
        pipeline.name = *name;
        std::int64_t tail = select.Int(1);
        // A stored value below 1 is read as 50, so a pipeline saved with 0 lines comes back with
        // 50. The row itself is not corrected.
        pipeline.tail_lines = tail < 1 ? 50 : static_cast<int>(tail);
        pipelines.push_back(std::move(pipeline));
    }
    // The steps are read in a second pass, with one query for each pipeline found. A pipeline
    // without steps stays in the result with an empty list.
    for (auto& pipeline : pipelines) {
        SqliteStatement steps(db_,
                              "SELECT agent_name FROM pipeline_steps WHERE project_path = ? AND "
                              "pipeline_name = ? ORDER BY position;");
        steps.Bind(1, project_path).Bind(2, pipeline.name);
        while (steps.Row())
            if (auto agent = steps.OptionalText(0)) pipeline.steps.push_back(*agent);
    }
    return pipelines;
}

}  // namespace projects::model
