/*
 * Guards the toolbox's FIIR design: it rejects bad arguments, answers the cases that need no
 * design itself and passes the rest on.
 */
#include "halvoioapi/topology/FilterSource.h"

#include <stdexcept>

namespace halvo::topology {

FIIRCoefficients designFiirFromFir(const Eigen::VectorXf& fir, int numFirTaps, int numIirSections, double sampleRate)
{
    // Written as a negated comparison so that a NaN rate is refused too.
    if (numFirTaps < 0 || numIirSections < 0 || !(sampleRate > 0.0)) {
        throw std::invalid_argument(
            "FIIR design: negative tap or section count, or a sample rate that is not positive");
    }
    FIIRCoefficients out;
    if (fir.size() <= numFirTaps || numIirSections == 0) {
        // Nothing beyond the FIR part for sections to model.
        out.fir = Eigen::VectorXf::Zero(numFirTaps);
        // With numFirTaps = 4, three taps are copied and the fourth stays zero; a longer FIR,
        // possible here only with zero sections, is cut to four.
        const Eigen::Index copied = std::min<Eigen::Index>(fir.size(), numFirTaps);
        out.fir.head(copied) = fir.head(copied);
        out.sections.assign(std::size_t(numIirSections), halvotoolbox::lib2::FiirSection {});
        return out;
    }
    halvotoolbox::lib2::FiirDesign design
        = halvotoolbox::lib2::designFiirFromFir(fir, numFirTaps, numIirSections, sampleRate);
    out.fir = std::move(design.firTaps);
    out.sections = std::move(design.sections);
    return out;
}

} // namespace halvo::topology
