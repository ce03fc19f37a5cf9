#pragma once

#include <QString>

// The usage fetcher's own failures. Their descriptions are what ends up in a report's error
// and, for the two sign-in cases, in its signInProblem.
struct FetchError
{
    enum class Kind {
        // The endpoint answered with a status other than 200 and 401 (0: not an HTTP reply).
        http,
        // No usable sign-in in the credentials file.
        noCredentials,
        // The token's expiry lies in the past, or the endpoint answered 401.
        expired,
        // A 200 reply whose body is JSON but not an object, or is too large to be a report.
        badResponse,
    };

    Kind kind = Kind::http;
    int status = 0;

    static FetchError http(int status) { return {Kind::http, status}; }
    static FetchError noCredentials() { return {Kind::noCredentials, 0}; }
    static FetchError expired() { return {Kind::expired, 0}; }
    static FetchError badResponse() { return {Kind::badResponse, 0}; }

    // The user-facing text.
    QString errorDescription() const;
    // Whether the failure is about the sign-in, so the text also becomes the sign-in problem.
    bool isSignInProblem() const { return kind == Kind::noCredentials || kind == Kind::expired; }

    bool operator==(const FetchError &) const = default;
};
