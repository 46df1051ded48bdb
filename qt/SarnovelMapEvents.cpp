#include "SarnovelMapEvents.h"

// Learns of Compute through the registry of display controls: a database map
// refreshes every bound control once its planes and clusters are complete.
// The probe draws nothing; its empty DataField keeps it out of the refresh
// that a change of NumberOfClusters makes for the cluster planes.
class SarnovelMapEvents::Probe : public TSOMVisualizer {
public:
    explicit Probe(SarnovelMapEvents* events) : FEvents(events) {}
    void Compute() override
    {
        if (FEvents)
            emit FEvents->computed();
    }
    void Paint() override {}

private:
    QPointer<SarnovelMapEvents> FEvents;
};

SarnovelMapEvents::SarnovelMapEvents(TDBSOM* dbsom, QObject* parent) : QObject(parent), FDBSOM(dbsom)
{
    if (dbsom == nullptr)
        return;
    QPointer<SarnovelMapEvents> self(this);

    TNotifyEvent step = dbsom->AfterTrainStep();
    dbsom->setAfterTrainStep([self, step](TObject* sender) {
        if (step)
            step(sender);
        if (!self || !self->FDBSOM)
            return;
        TDBSOM* som = self->FDBSOM.data();
        emit self->trainingStep(som->Epoch(), som->Correction());
        if (self && self->FDBSOM && som->Epoch() == som->EpochCounter() - 1)
            emit self->trained();
    });

    TNotifyEvent filtering = dbsom->AfterFiltering();
    dbsom->setAfterFiltering([self, filtering](TObject* sender) {
        if (filtering)
            filtering(sender);
        if (self && self->FDBSOM)
            emit self->filtered(self->FDBSOM->VizSelX(), self->FDBSOM->VizSelY());
    });

    FProbe = std::make_unique<Probe>(this);
    FProbe->setDBSOM(dbsom);
}

// The probe leaves the registry in its own destructor.
SarnovelMapEvents::~SarnovelMapEvents() = default;
