// Stand-ins of the optimiser's entries for a server built without it: the
// plan fails ("Complete sql failed"), conditions drive no search, and views
// are only reset. They are weak and sort after the optimiser's source, so
// the optimiser's own entries take their place wherever it is built in.
#include "lib/dbs/dbs.h"
#include "lib/qp/qp_view.h"
#include "lib/qp/qs_int.h"
#include "lib/qp/qs_optim.h"

__attribute__((weak)) int complete_srch_oper_tree(QpsSelect *)
{
    dbs_errno = DBS_ILLEGAL_STATE;
    return -1;
}
__attribute__((weak)) int qps_make_top(QpsSelect *) { return -1; }
__attribute__((weak)) int make_srch_expr(QpsSelect *, QpExprNode *) { return -1; }
__attribute__((weak)) int make_fts_srch_oper(QpsSelect *, QpExprNode *, QpView *) { return -1; }
__attribute__((weak)) int add_compnr_expr(QpsTable *, QpView *) { return -1; }
__attribute__((weak)) int change_compnr_expr(QpsSelect *, QpExprNode *) { return 0; }
__attribute__((weak)) int make_fts_srch_with_compnr(QpsSelect *, QpExprNode *, QpView *) { return -1; }
__attribute__((weak)) void chng_operand_order(QpCondition *) {}
__attribute__((weak)) int qps_cost_of_column(QpOperand *) { return 6; }
__attribute__((weak)) void qps_clean_view(QpView *view)
{
    if (view)
        qps_reset_view(view);
}
