/*
 * Logs the requested source, then makes it current unless selection is set to fail.
 */
#include "fakes/fake_input_sources.h"

namespace sky {

bool FakeInputSources::select(const InputSource& source) {
  selected.push_back(source.id);
  if (selectSucceeds) current = source;
  return selectSucceeds;
}

}  // namespace sky
