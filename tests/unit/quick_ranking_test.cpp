// The quick look at minimal subsets: its model is the subset's null space
// (the hypothesis the fraction routines build by SVD, up to sign), it ranks
// a clean subset above subsets with outliers, and it refuses subsets whose
// carriers do not fix a model.
#include "estimators/quick_ranking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "estimator_scenes.h"
#include "estimators/fundamental_problem.h"
#include "estimators/homography_problem.h"
#include "estimators/subspace_problem.h"
#include "fit/hypothesis.h"

namespace robustfit {
namespace {

using testing_support::Scene;

constexpr int INLIERS = 150, OUTLIERS = 150;

struct QuickCase {
  const char* name;
  Scene (*scene)();
  std::unique_ptr<EstimationProblem> (*problem)(const Scene&);
};

std::unique_ptr<EstimationProblem> subspaceOf(const Scene& s, int dim) {
  return std::make_unique<SubspaceProblem>(s.data.data(), s.n, s.columns, dim);
}

const QuickCase kCases[] = {
    {"Line",
     [] {
       return testing_support::hyperplaneScene({0.6, 0.8}, 0.5, INLIERS, OUTLIERS, 0.01, 1);
     },
     [](const Scene& s) { return subspaceOf(s, 1); }},
    {"Plane",
     [] {
       return testing_support::hyperplaneScene({0.2, -0.3, std::sqrt(0.87)}, 0.4, INLIERS, OUTLIERS,
                                               0.01, 2);
     },
     [](const Scene& s) { return subspaceOf(s, 2); }},
    {"SubspaceOfThreeConstraints",
     [] { return testing_support::subspaceScene(5, 2, INLIERS, OUTLIERS, 0.01, 3); },
     [](const Scene& s) { return subspaceOf(s, 2); }},
    {"Homography", [] { return testing_support::homographyScene(INLIERS, OUTLIERS, 1.0, 4); },
     [](const Scene& s) -> std::unique_ptr<EstimationProblem> {
       return std::make_unique<HomographyProblem>(s.x1(), s.x2(), s.n);
     }},
    {"Fundamental", [] { return testing_support::fundamentalScene(INLIERS, OUTLIERS, 1.0, 5); },
     [](const Scene& s) -> std::unique_ptr<EstimationProblem> {
       return std::make_unique<FundamentalProblem>(s.x1(), s.x2(), s.n);
     }},
};

class QuickRankingTest : public ::testing::TestWithParam<QuickCase> {
 protected:
  void SetUp() override {
    scene_ = GetParam().scene();
    problem_ = GetParam().problem(scene_);
    plain_ = problem_->carriers();
    plain_.useCovariances = false;
    std::vector<int> sample(static_cast<std::size_t>(scene_.n));
    std::iota(sample.begin(), sample.end(), 0);
    ranker_ =
        std::make_unique<QuickRanker>(plain_, sample, problem_->constraintCount(),
                                      problem_->subsetSize(), problem_->skipCentering(), 0.01);
  }
  // h consecutive points from `first` (1-based numbers, as doubles).
  std::vector<double> subset(int first) const {
    std::vector<double> s(static_cast<std::size_t>(problem_->subsetSize()));
    std::iota(s.begin(), s.end(), first + 1.0);
    return s;
  }

  Scene scene_;
  std::unique_ptr<EstimationProblem> problem_;
  CarrierSet plain_;
  std::unique_ptr<QuickRanker> ranker_;
};

TEST_P(QuickRankingTest, ModelIsTheSubsetsNullSpace) {
  const int m = plain_.carrierDim, k = problem_->constraintCount(), h = problem_->subsetSize();
  HypothesisWorkspace work(plain_, k, h);
  for (int first : {0, OUTLIERS, OUTLIERS + 17}) {
    const std::vector<double> s = subset(first);
    ASSERT_GE(ranker_->score(s.data()), 0.0) << "subset from " << first;
    hypothesisFromSubset(plain_, s.data(), problem_->skipCentering(), work);
    // The two m × k bases span the same space: the projection of each quick
    // column onto the SVD's columns has unit length.
    for (int l = 0; l < k; ++l) {
      double inside = 0.0;
      for (int j = 0; j < k; ++j) {
        double c = 0.0;
        for (int r = 0; r < m; ++r) c += ranker_->theta()[r + l * m] * work.theta()[r + j * m];
        inside += c * c;
      }
      EXPECT_NEAR(inside, 1.0, 1e-9) << "subset from " << first << ", column " << l;
    }
  }
}

TEST_P(QuickRankingTest, CleanSubsetLooksBest) {
  const std::vector<double> clean = subset(OUTLIERS + 40);
  const double cleanScore = ranker_->score(clean.data());
  // Subsets of outliers, and of inliers with one outlier.
  for (int first : {0, 30, 60, OUTLIERS - 1}) {
    const std::vector<double> s = subset(first);
    EXPECT_GT(cleanScore, ranker_->score(s.data())) << "subset from " << first;
  }
}

TEST_P(QuickRankingTest, SubsetThatFixesNoModelScoresMinusOne) {
  std::vector<double> s = subset(OUTLIERS);
  s.back() = s.front();  // a repeated point
  EXPECT_EQ(ranker_->score(s.data()), -1.0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, QuickRankingTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<QuickCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace robustfit
