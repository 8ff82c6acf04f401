#include "pipeline/frame/Tpipe.h"

#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TfullImageSource.h"

namespace vortal {

void Tpipe::setInput(Transform* stage)
{
    m_input = dynamic_cast<TfullImageSource*>(stage);
}

void Tpipe::setOutput(Transform* stage)
{
    m_output = dynamic_cast<TImageRecDest*>(stage);
}

} // namespace vortal
