#include "fakes/fake_input_sources.h"

namespace sky {

int32_t FakeInputSources::select(const InputSource& source) {
  selected.push_back(source.identifier.value_or("<none>"));
  if (selectStatus == 0) current = source;
  return selectStatus;
}

}  // namespace sky
