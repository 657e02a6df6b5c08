#include "engine/src/scalar/aggref.h"
#include "engine/src/scalar/boolexpr.h"
#include "engine/src/scalar/case_when.h"
#include "engine/src/scalar/param.h"
#include "engine/src/scalar/variable.h"

namespace engine::scalar {

void register_scalar_nodes() {
  wire::registry<ScalarNode>()
      .add<Constant, Parameter, Variable, ScalarAggref, ScalarBool, ScalarNullTest, CaseWhenExpr,
           ScalarCoalesce>();
}

}  // namespace engine::scalar
