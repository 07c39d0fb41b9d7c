% robustfit: robust fitting of lines, planes, subspaces, homographies and
% fundamental matrices to data in which most points may be outliers, with
% no inlier threshold to choose.
%
% Estimators (points in, model out; see the help of each)
%   fitHyperplaneRobust       - Line, plane or hyperplane through points with outliers.
%   fitSubspaceRobust         - Affine subspace of a given dimension through points.
%   estimateHomographyRobust  - Homography between two images from matches.
%   estimateFundamentalRobust - Fundamental matrix from matches.
%   fitMultipleRobust         - Several structures of one kind, one after another.
%
% Elemental-subset routines (the plug-ins the estimators are built on)
%   robustFit_mex             - The best linear model over all elemental subsets.
%   separateInliers_mex       - The inliers of a fitted linear model.
%   inlierRatio_mex           - Scores of 40 candidate inlier fractions per subset.
%   bandFromRatio_mex         - The inliers of one subset at a given fraction.
%   robustEstimate_mex        - The plug-in behind the estimator functions.
%
% Building
%   build_robustfit           - Build the plug-ins with mex (MATLAB or Octave).
%
% Worked examples: the folder examples/ beside these functions in the
% Octave package (and in the source tree). Each writes its figure to the
% folder in the variable figure_folder, a temporary folder when it is not
% set; in Octave, for example:
%   p = pkg('list', 'robustfit');
%   run(fullfile(p{1}.dir, 'examples', 'homography_example.m'))
% examples/many_pairs_batches.m is a function instead: it fits one batch of
% a folder of image pairs (help many_pairs_batches, docs/many_pairs.md).
%
% In Octave, `help robustfit` may show another package's function of that
% name (the statistics package has one); this overview is
%   help(fullfile(fileparts(which('fitHyperplaneRobust')), 'Contents.m'))
% and `pkg describe -verbose robustfit` lists the package's functions.
